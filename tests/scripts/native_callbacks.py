# Python functions called back from built-ins (sorted/list.sort keys, map,
# filter, min/max keys) many times in a row: results in order, exceptions
# from the callback passing through at the right item, callbacks that
# mutate what is being walked, that recurse, that are generators, closures,
# bound methods or have defaults, and a callback swapped between calls.


def attempt(f):
    try:
        return f()
    except Exception as e:
        # Only our own messages: the others' wording is not what is tested.
        return type(e).__name__ + (": " + str(e) if isinstance(e, ValueError) else "")


calls = []


def key_raising_on(bad):
    def key(x):
        calls.append(x)
        if x == bad:
            raise ValueError("bad item %r" % (x,))
        return -x
    return key


data = [5, 3, 8, 1, 9, 2, 7]
for bad in (5, 1, 7, 99):
    calls.clear()
    lst = list(data)
    print("sort", bad, attempt(lambda: lst.sort(key=key_raising_on(bad))), lst, calls)
    calls.clear()
    print("sorted", bad, attempt(lambda: sorted(data, key=key_raising_on(bad))), calls)
    calls.clear()
    print("map", bad, attempt(lambda: list(map(key_raising_on(bad), data))), calls)
    calls.clear()
    print("min", bad, attempt(lambda: min(data, key=key_raising_on(bad))), len(calls))
    calls.clear()
    print("max", bad, attempt(lambda: max(data, key=key_raising_on(bad))), len(calls))
    calls.clear()
    print("filter", bad, attempt(lambda: list(filter(key_raising_on(bad), data))), len(calls))

# A key that appends to the list sorted() copied: the copy is sorted, the
# original grows once per item.
src = [3, 1, 2]
print(sorted(src, key=lambda x: (src.append(x * 10), x)[1]), src)
# A key that mutates the items it is given: keys are taken once, before ordering.
rows = [[3], [1], [2]]
print(sorted(rows, key=lambda r: (r.append(len(r)), r[0])[1]), rows)
# map over a list that the function extends: the walk sees the new items.
grow = [1, 2, 3]
print(list(map(lambda x: (grow.append(x + 10) if x < 3 else None, x)[1], grow)))
print(grow)


# Callbacks of many kinds, each over enough items to reuse any set-up.
class Rec:
    def __init__(self, n):
        self.n = n

    def weight(self):
        return self.n % 7


def with_default(x, k=3):
    return x % k


def rec(n):
    return n if n < 2 else rec(n - 1) + rec(n - 2)


def gen_key(x):
    yield x


scale = 5
recs = [Rec(i * 37 % 101) for i in range(60)]
print(sorted(range(60), key=with_default)[:12])
print([r.n for r in sorted(recs, key=Rec.weight)][:10])
print(sum(map(lambda r: r.n * scale, recs)), sum(map(rec, range(15))))
print(list(filter(None, [0, 1, "", "a", None, 2])), list(filter(lambda x: x % 3 == 0, range(20))))
print(min(recs, key=lambda r: (r.n % 10, r.n)).n, max(recs, key=lambda r: -r.n).n)
print(attempt(lambda: sorted([1, 2], key=gen_key)))
print(attempt(lambda: sorted([1, 2, 3], key=lambda a, b: a)))
print(attempt(lambda: list(map(lambda a, b: a + b, [1, 2], [10, 20, 30]))))
bound = [2, 9, 4].index
print(list(map(bound, [9, 4, 2])))
# The callback rebinds the name of the function the next call would take:
# the built-in keeps the object it was given.
def first(x):
    global first
    first = lambda x: "replaced"
    return x * 2


print(list(map(first, range(4))), first(0))


# Deep recursion through a callback ends in RecursionError, not a crash.
def deep(x):
    return sorted([x], key=deep)


print(attempt(lambda: deep(1))[:14])
print(sorted(range(10), key=lambda x: sorted(range(x), key=lambda y: -y)[:1]))
