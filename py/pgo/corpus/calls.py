# Calls of every shape: positional, keyword, defaults, star-args, closures,
# decorators, recursion and bound methods.
def add(a, b=1, *, scale=1):
    return (a + b) * scale


def total(*nums, **named):
    s = 0
    for n in nums:
        s += n
    for v in named.values():
        s += v
    return s


def counter():
    n = 0

    def step(by=1):
        nonlocal n
        n += by
        return n
    return step


def memo(fn):
    seen = {}

    def wrapper(*args):
        if args not in seen:
            seen[args] = fn(*args)
        return seen[args]
    return wrapper


@memo
def paths(r, c):
    if r == 0 or c == 0:
        return 1
    return paths(r - 1, c) + paths(r, c - 1)


def ackermann(m, n):
    if m == 0:
        return n + 1
    if n == 0:
        return ackermann(m - 1, 1)
    return ackermann(m - 1, ackermann(m, n - 1))


def apply_all(fns, x):
    return [f(x) for f in fns]


class Acc:
    def __init__(self):
        self.items = []

    def push(self, x, twice=False):
        self.items.append(x)
        if twice:
            self.items.append(x)
        return len(self.items)


def main():
    acc = 0
    for i in range(60000):
        acc += add(i) + add(i, 2) + add(i, b=3, scale=2) + total(i, 1, 2, extra=3)
    step = counter()
    for i in range(40000):
        step()
        step(by=2)
    print(acc, step(0))
    print(paths(14, 14), ackermann(2, 300))
    fns = [lambda x, k=k: x * k + 1 for k in range(8)]
    print(sum(sum(apply_all(fns, i)) for i in range(6000)))
    a = Acc()
    push = a.push
    for i in range(30000):
        push(i, twice=(i % 3 == 0))
    print(len(a.items))
    words = ["pear", "fig", "banana", "kiwi", "apple", "cherry"] * 500
    print(sorted(words, key=lambda w: (len(w), w))[:3], max(words, key=len))
    print(list(map(lambda p: p[0] * p[1], zip(range(10), range(10, 20)))))


main()
