# The wording of a bad call's TypeError where it matches CPython's: the
# positional range a tail of defaults allows, the keyword-only arguments
# passed beside too many positional ones, and the function named by its
# qualified name (methods, nested functions).


def one(a):
    pass


def pair(a, b):
    pass


def ranged(a, b=1, c=2):
    pass


def all_default(a=1):
    pass


def kwonly(a, *, k, j=0):
    pass


def kwonly_default(a, b=1, *, k=1):
    pass


def outer():
    def inner(x, y=0):
        pass
    return inner


def gen(a, b=2):
    yield a


class C:
    def m(self, a):
        pass

    def __init__(self, x, y=0):
        pass

    @staticmethod
    def s(a):
        pass

    @classmethod
    def c(cls, a):
        pass


inst = C(1)
CASES = [
    (one, (1, 2), {}),
    (pair, (1, 2, 3), {}),
    (ranged, (1, 2, 3, 4), {}),
    (all_default, (1, 2), {}),
    (kwonly, (1, 2), {}),
    (kwonly, (1, 2), {"k": 3}),
    (kwonly, (1, 2, 3), {"k": 3, "j": 4}),
    (kwonly_default, (1, 2, 3), {"k": 3}),
    (outer(), (1, 2, 3), {}),
    (outer(), (1,), {"z": 1}),
    (outer(), (1,), {"x": 1}),
    (gen, (1, 2, 3), {}),
    (gen, (), {"c": 1}),
    (inst.m, (1, 2), {}),
    (inst.m, (), {"b": 1}),
    (C, (1, 2, 3), {}),
    (C, (1,), {"x": 2}),
    (C.s, (1, 2), {}),
    (C.c, (1, 2), {}),
    (inst.c, (1,), {"a": 1}),
]
for fn, args, kwargs in CASES:
    try:
        fn(*args, **kwargs)
        print("no error")
    except TypeError as e:
        print(e)

# The same errors from a call written out, and from a built-in calling back.
for thunk in (lambda: ranged(1, 2, 3, 4), lambda: inst.m(1, 2), lambda: C(1, 2, 3),
              lambda: list(map(outer(), [1], [2], [3]))):
    try:
        thunk()
        print("no error")
    except TypeError as e:
        print(e)
