# Generators: pipelines, yield from, send, close, generator expressions and
# iteration over custom iterators.
def naturals():
    n = 0
    while True:
        yield n
        n += 1


def take(n, it):
    for x in it:
        if n <= 0:
            return
        n -= 1
        yield x


def evens(it):
    for x in it:
        if x % 2 == 0:
            yield x


def chunks(seq, k):
    for i in range(0, len(seq), k):
        yield seq[i:i + k]


def flatten(tree):
    for node in tree:
        if isinstance(node, list):
            yield from flatten(node)
        else:
            yield node


def averager():
    total = 0.0
    count = 0
    avg = None
    while True:
        x = yield avg
        if x is None:
            return count
        total += x
        count += 1
        avg = total / count


class Countdown:
    def __init__(self, n):
        self.n = n

    def __iter__(self):
        return self

    def __next__(self):
        if self.n <= 0:
            raise StopIteration
        self.n -= 1
        return self.n


def fib_gen():
    a, b = 0, 1
    while True:
        yield a
        a, b = b, a + b


def main():
    print(sum(take(50000, evens(naturals()))))
    data = list(range(30000))
    print(sum(len(c) for c in chunks(data, 7)), max(sum(c) for c in chunks(data, 100)))
    tree = [1, [2, [3, [4, 5]], 6], [[7], 8], 9] * 800
    print(sum(flatten(tree)))
    avg = averager()
    next(avg)
    for i in range(20000):
        avg.send(i % 100)
    try:
        avg.send(None)
    except StopIteration as e:
        print("count", e.value)
    print(sum(Countdown(50000)), list(Countdown(5)))
    g = fib_gen()
    print([next(g) for _ in range(30)][-1])
    print(sum(x * x for x in range(50000) if x % 3), any(x > 99990 for x in range(100000)), all(x >= 0 for x in data))
    gens = [take(3, naturals()) for _ in range(3000)]
    print(sum(sum(g) for g in gens))
    it = iter(data)
    print(next(it), next(it), list(zip(it, range(3))))
    g = naturals()
    next(g)
    g.close()
    print(list(g), sorted(enumerate("gen"), reverse=True))


main()
