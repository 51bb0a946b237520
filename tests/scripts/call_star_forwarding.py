# f(*args, **kwargs) forwarding: a lone starred tuple, list, generator or
# mapping handed to the callee as it stands, the callee's own binding of
# defaults, keyword-only parameters and collisions, bound methods, classes
# and built-ins behind a wrapper, generators started through one, and deep
# recursion through a decorator ending in RecursionError.
import functools


def trace(fn):
    @functools.wraps(fn)
    def wrapper(*args, **kwargs):
        return fn(*args, **kwargs)
    return wrapper


@trace
def binder(a, b=2, *rest, c, d=4, **more):
    return a, b, rest, c, d, sorted(more.items())


def outcome(thunk, exact=True):
    # exact=False: worded differently here, so only the error and the name
    # it ends with are compared.
    try:
        return thunk()
    except Exception as e:
        text = str(e)
        if not exact:
            text = text.rsplit(": ", 1)[-1] if ": " in text else ""
        return type(e).__name__ + ": " + text


cases = [
    lambda: binder(1, c=3),
    lambda: binder(1, 5, 6, 7, c=3, d=8, z=9),
    lambda: binder(*[1, 5], **{"c": 3}),
    lambda: binder(*(x for x in (1, 2, 3)), c=0),
    lambda: binder(1, 2, a=3, c=4),
    lambda: binder(*(1,), **{"a": 1, "c": 2}),
    lambda: binder(**{1: 2}),
]
for case in cases:
    print(outcome(case))
print(outcome(lambda: binder(c=1), False), outcome(lambda: binder(1), False))
print(outcome(lambda: binder(*5), False)[:10], outcome(lambda: binder(**5), False)[:10])


def plain(a, b):
    return a - b


def swap(*args, **kwargs):
    return plain(*reversed(args), **kwargs)


# Too many, too few, unexpected keyword: the callee's own messages.
for args, kw in [((1, 2), {}), ((1,), {}), ((1, 2, 3), {}), ((), {"a": 1, "b": 5}), ((1,), {"x": 2}),
                 ((1,), {"b": 9})]:
    print(outcome(lambda: plain(*args, **kw), False), outcome(lambda: swap(*args, **kw), False))
    if len(args) != 1 or kw:
        print(outcome(lambda: plain(*args, **kw)), outcome(lambda: swap(*args, **kw)))


class Acc:
    def __init__(self, start, *, step=1):
        self.total = start
        self.step = step

    def add(self, *xs, scale=1):
        for x in xs:
            self.total += x * scale * self.step
        return self.total


def forward(fn, *args, **kwargs):
    return fn(*args, **kwargs)


acc = forward(Acc, 10, step=2)
print(forward(acc.add, 1, 2, 3), forward(acc.add, *[4], scale=10), forward(Acc.add, acc, 1))
print(forward(max, 3, 9, 4), forward(sorted, [3, 1, 2], reverse=True), forward(dict, a=1, **{"b": 2}))
print(outcome(lambda: forward(len, 1, 2), False), outcome(lambda: forward(Acc, 1, 2), False))

# A generator function and a lambda through the forwarder; the tuple a
# callee receives as *args is the caller's own when it is a tuple.


def gen(n, *, by=1):
    for i in range(0, n, by):
        yield i


print(list(forward(gen, 7, by=2)), list(forward(gen, *(3,))))
t = (1, 2, 3)
print(forward(lambda *a: a is t, *t), forward(lambda *a: a, *[1, 2]) == (1, 2))

# A mapping that is not a dict is read through keys() and [].


class Mapping:
    def keys(self):
        return ["c", "d"]

    def __getitem__(self, k):
        return k * 2


print(binder(0, **Mapping()), binder(0, *[1], **Mapping()))


# Deep recursion through the wrapper raises RecursionError and the runtime
# carries on; a modest depth works.
@trace
def depth(n):
    return 0 if n == 0 else 1 + depth(n - 1)


print(depth(200))
print(outcome(lambda: depth(10 ** 6))[:14])
print(depth(50))


# A forwarded **kwargs beside explicit keywords.
def kw_only(**kw):
    return sorted(kw.items())


extra = {"x": 1}
print(kw_only(**extra, y=2), kw_only(y=2, **extra), extra)


# Keyword-only parameters with defaults, called with positionals only (and
# forwarded), next to one without a default.
def kwd(a, b=2, *rest, c=3, d=4, **kw):
    return a, b, rest, c, d, kw


def kwd_need(a, *, c=1, d):
    return a, c, d


def kwd_only(*, z=9, y=8):
    return z, y


print(kwd(1), kwd(1, 5, 6), forward(kwd, *range(5)), kwd_only(), forward(kwd_only, y=1))
print(outcome(lambda: kwd_need(1), False), outcome(lambda: forward(kwd_need, 1), False), kwd_need(1, d=2))
print(list(map(kwd, [7])), sorted([3, 1, 2], key=lambda v, *, m=-1: v * m), Acc(3).step, Acc(3, step=5).step)
