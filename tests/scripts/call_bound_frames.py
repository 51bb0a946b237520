# Calls that bind through the general path (defaults, keywords, *args,
# **kwargs, cells and closures): a failed binding, or one refused at the
# depth limit, leaves nothing behind for the next call at the same depth.
# Only the error's class is printed: this runtime words some binding
# messages its own way.


def make_pair(k):
    box = [k]

    def get(x, scale=1, *, extra=0):
        return (x + box[0]) * scale + extra

    def put(v):
        box[0] = v

    return get, put


get_a, put_a = make_pair(10)
get_b, _ = make_pair(100)

bad_calls = [
    ("no argument", lambda: get_a()),
    ("unexpected keyword", lambda: get_a(1, nope=2)),
    ("multiple values", lambda: get_a(1, x=2)),
    ("too many", lambda: get_a(1, 2, 3)),
    ("keyword-only by position", lambda: get_a(1, 2, 3, 4)),
]
for label, call in bad_calls:
    try:
        call()
        print(label, "bound")
    except TypeError as e:
        print(label, type(e).__name__)
    # The next closure at the same depth has its own cells.
    print(" ", get_b(1), get_a(1, 2), get_a(1, extra=5), get_b(x=2, scale=3))

put_a(7)
print("after put", get_a(1), get_b(1))


# More locals than a short call keeps inline, with defaults and keywords.
def wide(a, b=2, c=3, *rest, d=4, **kw):
    v1 = v2 = v3 = v4 = v5 = v6 = v7 = v8 = v9 = v10 = v11 = v12 = v13 = v14 = a
    return (a, b, c, rest, d, sorted(kw.items()), v1 + v14)


print(wide(1))
print(wide(1, 5, 6, 7, 8, d=9, z=1, y=2))
try:
    wide(1, a=2)
except TypeError as e:
    print("wide", type(e).__name__)


# Recursion through a closure with a default, to the depth limit and back.
def make_counter():
    hits = [0]

    def down(n, step=1):
        hits[0] += 1
        return down(n - step)

    return down, hits


down, hits = make_counter()
for attempt in range(3):
    try:
        down(0)
    except RecursionError:
        print("attempt", attempt, "RecursionError", hits[0] > 100)
    hits[0] = 0
print("still working", get_a(2, scale=2), wide(3)[0])


# The same through f(*args, **kwargs), which binds from native code.
def deep(n, acc=0, **kw):
    if n == 0:
        return acc + len(kw)
    return deep(*(n - 1,), **{"acc": acc + 1, **kw})


print(deep(50, k=1))
try:
    deep(10 ** 6)
except RecursionError:
    print("deep RecursionError")
print(deep(3, a=1, b=2))
try:
    deep(*(1, 2, 3))
except TypeError as e:
    print("deep", type(e).__name__)


def gen(n, start=0):
    yield from range(start, n)


print(type(gen(*(3,), **{})).__name__, list(gen(*(4,), **{"start": 1})))


# Keyword calls with few and with many keywords, whose values exist only in
# the call until they are bound.
def many(a, b=0, c=0, d=0, e=0, f=0, g=0, h=0, i=0, j=0, **rest):
    return [a, b, c, d, e, f, g, h, i, j, sorted((k, len(v)) for k, v in rest.items())]


print(many(a=[1], b=[2] * 2, c=[3] * 3, d=4, e=5, f=6, g=7, h=8))
print(many(0, b=1, c=2, d=3, e=4, f=5, g=6, h=7, i=8, j=9, k=[0] * 10, m=[0] * 11))
print(many(*[1], **{"j": 2}, x=[5] * 5))
for kw in [{"a": 1, "a2": []}, {"b": 1}, {"a": 1, "b": 2, "j": 3, "zz": [1, 2]}]:
    try:
        print(sorted(kw), many(**kw))
    except TypeError as e:
        print(sorted(kw), type(e).__name__)
try:
    many(1, a=2, b=3, c=4, d=5, e=6, f=7, g=8, h=9, i=10)
except TypeError as e:
    print("many", type(e).__name__)
