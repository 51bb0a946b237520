# Generator chains: lazy stages stacked with yield from, itertools-like
# helpers written as generators, and a recursive tree walk that yields.
def numbers(n, seed):
    x = seed
    for _ in range(n):
        x = (x * 1664525 + 1013904223) & 0xFFFFFFFF
        yield x >> 8


def take_while_small(it, limit):
    for v in it:
        if v > limit:
            return
        yield v


def pairwise(it):
    it = iter(it)
    try:
        prev = next(it)
    except StopIteration:
        return
    for v in it:
        yield prev, v
        prev = v


def chunks(it, n):
    buf = []
    for v in it:
        buf.append(v)
        if len(buf) == n:
            yield tuple(buf)
            buf = []
    if buf:
        yield tuple(buf)


def flatten(it):
    for chunk in it:
        yield from chunk


def running(it):
    total = 0
    for v in it:
        total += v
        yield total


def interleave(*its):
    its = [iter(i) for i in its]
    while its:
        alive = []
        for i in its:
            try:
                yield next(i)
            except StopIteration:
                continue
            alive.append(i)
        its = alive


class Node:
    __slots__ = ("value", "kids")

    def __init__(self, value, kids):
        self.value = value
        self.kids = kids


def build(depth, value):
    if depth == 0:
        return Node(value, ())
    return Node(value, tuple(build(depth - 1, value * 3 + k) for k in range(3)))


def walk(node, depth=0):
    yield depth, node.value
    for k in node.kids:
        yield from walk(k, depth + 1)


def main():
    total = 0
    for seed in range(60):
        stream = numbers(4000, seed)
        diffs = (b - a for a, b in pairwise(stream))
        stage = running(flatten(chunks((d % 1000 for d in diffs), 5)))
        last = 0
        for last in stage:
            pass
        total = (total + last) % 1000000007
    print(total)
    mixed = interleave(numbers(30000, 1), range(20000), (i * i for i in range(25000)))
    acc = 0
    for i, v in enumerate(mixed):
        acc = (acc + v * (i % 7 + 1)) % 1000000009
    print(acc)
    tree = build(8, 1)
    depth_sum = value_sum = 0
    for _ in range(4):
        for d, v in walk(tree):
            depth_sum += d
            value_sum = (value_sum + v) % 1000003
    print(depth_sum, value_sum)
    small = sum(1 for _ in take_while_small(numbers(100000, 5), 16000000))
    print(small)


main()
