# Calls of classes derived from the built-in value types build the plain
# built-in value, and the special-method fallbacks of int() and float() hand
# back what the method returns; CPython makes subclass instances and checks
# the results instead.
# expected: written by hand


class L(list):
    pass


class I(int):
    pass


class D(dict):
    pass


class S(str):
    pass


class FS(frozenset):
    pass


class T(tuple):
    pass


class B(bytes):
    pass


class BA(bytearray):
    pass


for cls, args in [(L, ([1, 2],)), (I, ("ff", 16)), (D, ({1: 2},)), (S, (5,)), (FS, ([3, 3],)), (T, ([4],)),
                  (B, (3,)), (BA, (b"x",)), (L, ()), (D, ())]:
    v = cls(*args)
    print(cls.__name__, type(v).__name__, repr(v))
print(type(D(a=1)) is dict, D(a=1).get("a"), D.fromkeys([1, 2]), type(D.fromkeys([1])).__name__)
print(type(FS([1]).union([2])).__name__, type(L([1]) + [2]).__name__)


class Text:
    def __int__(self):
        return "not an int"

    def __float__(self):
        return [1.5]


class Both:
    def __int__(self):
        return 42

    def __index__(self):
        return 7


class IndexOnly:
    def __index__(self):
        return 3


print(repr(int(Text())), repr(float(Text())), int(Both(), 16), int(Both(), 99))
try:
    float(IndexOnly())
except TypeError as e:
    print("TypeError:", e)
