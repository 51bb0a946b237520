# Unpacking-heavy code: tuples of coordinates swapped, rotated and walked
# with nested targets in for loops; star targets for heads and tails.
def rotate(points):
    return [(-y, x) for x, y in points]


def bbox(points):
    (x0, y0), rest = points[0], points[1:]
    lo_x = hi_x = x0
    lo_y = hi_y = y0
    for x, y in rest:
        if x < lo_x:
            lo_x = x
        elif x > hi_x:
            hi_x = x
        if y < lo_y:
            lo_y = y
        elif y > hi_y:
            hi_y = y
    return lo_x, lo_y, hi_x, hi_y


def fib_pairs(n):
    a, b = 0, 1
    for _ in range(n):
        a, b = b, (a + b) % 1000007
    return a


def main():
    points = [(i % 37 - 18, i % 23 - 11) for i in range(3000)]
    acc = 0
    for _ in range(40):
        points = rotate(points)
        x0, y0, x1, y1 = bbox(points)
        acc += x1 - x0 + y1 - y0
    edges = [((i, i + 1), i % 7) for i in range(20000)]
    for _ in range(30):
        for (a, b), w in edges:
            acc += (a ^ b) + w
    for i, (p, q) in enumerate(points):
        acc += i * p - q
    triples = [(i, i * 2, i * 3, i * 4) for i in range(20000)]
    for _ in range(30):
        for a, b, c, d in triples:
            a, b, c, d = d, c, b, a
            acc += a - d + (b - c)
    first, *middle, last = list(range(100))
    acc += first + last + len(middle)
    for _ in range(300):
        acc += fib_pairs(2000)
    print(acc)


main()
