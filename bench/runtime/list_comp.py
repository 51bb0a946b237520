# List comprehensions with a filter, nested, and their sums.
def main():
    total = 0
    for r in range(180):
        xs = [i * i for i in range(20000) if i % 3]
        ys = [x % 97 for x in xs]
        pairs = [a + b for a in range(r) for b in range(50)]
        total += sum(ys) + len(xs) + sum(pairs)
    return total


print(main())
