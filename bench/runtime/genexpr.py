# Generator expressions consumed by tuple(), set(), sum(), any(), all(),
# len(set(...)) and min/max, as in data-cleaning scripts.
def records(n):
    seed = 3
    for i in range(n):
        seed = (seed * 1664525 + 1013904223) % 4294967296
        yield (i, seed % 97, (seed >> 8) % 1000, "k%d" % (seed % 31))


def main():
    rows = list(records(40000))
    total = 0
    for shift in range(10):
        total += sum(r[2] for r in rows if r[1] % 10 == shift)
        total += len(set(r[3] for r in rows if r[1] > shift * 9))
        key = tuple(r[1] for r in rows[shift * 100:shift * 100 + 50])
        total += sum(key) + len(key)
        total += max(r[2] - r[1] for r in rows)
        total += min(r[2] + shift for r in rows)
        if any(r[2] == 999 - shift for r in rows):
            total += 1
        if all(r[1] < 97 for r in rows):
            total += 2
        total += sum(1 for r in rows if r[3].endswith(str(shift)))
    small = [tuple(x * y for y in range(4)) for x in range(20000)]
    total += sum(sum(t) for t in small)
    total += len({x % 1000 for t in small for x in t})
    print(total)


main()
