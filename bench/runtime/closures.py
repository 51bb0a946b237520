# Closures and decorators: counters, memoising and tracing wrappers,
# function factories and partial application.
def counted(fn):
    calls = [0]

    def wrapper(*args, **kwargs):
        calls[0] += 1
        return fn(*args, **kwargs)

    wrapper.__name__ = fn.__name__
    wrapper.calls = calls
    return wrapper


def memo(fn):
    cache = {}

    def wrapper(n):
        if n in cache:
            return cache[n]
        v = fn(n)
        cache[n] = v
        return v

    return wrapper


def make_adder(k):
    def add(x):
        return x + k
    return add


def compose(*fns):
    def run(x):
        for f in fns:
            x = f(x)
        return x
    return run


@counted
def scale(x, factor=3):
    return x * factor


@memo
def ways(n):
    if n < 0:
        return 0
    if n == 0:
        return 1
    return (ways(n - 1) + ways(n - 2) + ways(n - 3)) % 1000000007


def accumulator():
    total = 0

    def add(x):
        nonlocal total
        total += x
        return total
    return add


def main():
    adders = [make_adder(k) for k in range(10)]
    pipeline = compose(*adders)
    acc = accumulator()
    result = 0
    for i in range(60000):
        result = acc(pipeline(i) % 97)
        result += scale(i % 10, factor=2) + scale(i % 3)
    print(result, scale.calls[0], scale.__name__)
    print([ways(n) for n in range(0, 3000, 3)][-1])
    sq = lambda x: x * x
    total = sum(map(sq, filter(lambda v: v % 3, range(200000))))
    print(total)


main()
