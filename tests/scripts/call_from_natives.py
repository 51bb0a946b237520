# Python functions called by built-ins (map, filter, sorted, min, max):
# one iterable or several, the function raising or returning a generator,
# closures and bound methods, re-entry, and recursion through a built-in
# ending in RecursionError with the runtime still working afterwards.
def outcome(thunk):
    try:
        return thunk()
    except Exception as e:
        return type(e).__name__ + ": " + str(e)


def half(x):
    if x == 3:
        raise ValueError("three")
    return x / 2


print(list(map(half, [0, 1, 2])), outcome(lambda: list(map(half, range(5)))))
print(list(map(pow, [2, 3], [3, 2, 9])), list(map(lambda *a: a, "ab", (1, 2), [None, 0])))
print(list(map(len, [])), list(map(str, iter(()))), list(filter(None, [0, 1, "", "x", [], [0]])))
print(list(filter(lambda v: v % 3, range(10))), outcome(lambda: list(filter(half, range(5)))))

k = 10


def add_k(x):
    return x + k


class Scale:
    def __init__(self, f):
        self.f = f

    def apply(self, x):
        return x * self.f

    def __call__(self, x):
        return -x


s = Scale(3)
print(list(map(add_k, [1, 2])), list(map(s.apply, [1, 2])), list(map(s, [1, 2])), list(map(Scale, [5]))[0].f)
k = 20
print(list(map(add_k, [1, 2])), sum(map(lambda x: x * x, filter(lambda v: v % 2, range(10)))))


# A generator function called by map gives generators; items of a
# generator feed map.
def upto(n):
    yield from range(n)


print([list(g) for g in map(upto, [0, 2, 3])], list(map(abs, (x - 3 for x in range(6)))))

# Re-entry: the function itself maps and sorts.
print(list(map(lambda r: sorted(map(lambda x: -x, r)), [[1, 3, 2], []])))
print(sorted([[3, 1], [2, 2, 2], [0]], key=lambda r: max(map(lambda x: x * len(r), r))))
print(min([4, 9, 2], key=lambda x: sorted([x, 5])[0]), max("abc", key=lambda c: list(map(ord, c))))

# Stopping early leaves the rest unconsumed.
src = iter(range(10))
m = map(lambda x: x * 10, src)
print(next(m), next(m), list(src)[:2], list(m))


# Recursion through built-ins ends in RecursionError, not a crash.
def deep_map(n):
    return 0 if n == 0 else next(map(deep_map, [n - 1])) + 1


def deep_sort(n):
    return 0 if n == 0 else sorted([n - 1], key=deep_sort)[0] + 1


def deep_filter(n):
    return n == 0 or any(filter(deep_filter, [n - 1]))


for f in (deep_map, deep_sort, deep_filter):
    print(f.__name__, f(30), outcome(lambda: f(10 ** 6))[:14], f(40))
