# Natives called straight from the call instructions: errors they raise,
# code they call back into (keys, __hash__/__eq__, __len__), and the exact
# argument-count shapes natives use (surplus positional arguments are
# ignored), each at a warm call site.
# expected: written by hand (the argument-count shapes and their messages are
# this runtime's own: CPython refuses surplus arguments and words the missing
# ones differently, so its output cannot be the expected one)


def attempt(f, *a):
    try:
        return f(*a)
    except Exception as e:
        return "%s: %s" % (type(e).__name__, e)


def pop_from(o):
    return o.pop()


for o in ([1], [], [2, 3], {4}):
    print(attempt(pop_from, o))


class BadKey:
    def __init__(self, fail):
        self.fail = fail

    def __hash__(self):
        if self.fail == "hash":
            raise ValueError("no hash")
        return 7

    def __eq__(self, other):
        if self.fail == "eq":
            raise KeyError("no eq")
        return isinstance(other, BadKey)


def lookup(d, k):
    return d.get(k, "missing")


d = {BadKey(None): "found"}
for k in ("a", BadKey(None), BadKey("hash"), BadKey("eq"), 3):
    print(attempt(lookup, d, k))
print(attempt(lambda: d.setdefault(BadKey("hash"), 1)))


def key_raising(x):
    if x == 3:
        raise RuntimeError("key of %d" % x)
    return -x


print(attempt(sorted, [1, 2, 3], ))
print(attempt(lambda: sorted([1, 3, 2], key=key_raising)))
items = [5, 3, 1]
print(attempt(lambda: items.sort(key=key_raising)), items)
items.sort(key=lambda x: -x)
print(items, attempt(lambda: max([1, 2], key=lambda x: 1 / (x - 2))))
print(sorted(["bb", "a", "ccc"], key=len), min("xyz", key=lambda c: -ord(c)))


class Sized:
    def __init__(self, n):
        self.n = n

    def __len__(self):
        if self.n < 0:
            raise OverflowError("negative")
        return self.n


def length(o):
    return len(o)


for o in ([1, 2], "abc", (), {1: 2}, Sized(4), Sized(-1), 5, None):
    print(attempt(length, o))

# Missing arguments refused, surplus ones ignored.
calls = [
    lambda: [].append(),
    lambda: [].append(1, 2),
    lambda: [].pop(1, 2),
    lambda: {}.get(),
    lambda: {}.get(1, 2, 3),
    lambda: {}.setdefault(),
    lambda: {}.setdefault(1, 2, 3),
    lambda: {}.items(1),
    lambda: {}.keys(1),
    lambda: {}.values(1),
    lambda: "".join(),
    lambda: "".join([], []),
    lambda: len(),
    lambda: len([], []),
    lambda: isinstance(1),
    lambda: isinstance(1, int, 2),
]
for c in calls:
    print(attempt(c))

# pop: an empty list is refused first; None means the last item.
for lst, index in (([], "x"), ([1], None), ([], 0), ([2], 0)):
    try:
        print(lst.pop(index))
    except (TypeError, IndexError) as e:
        print(type(e).__name__)
