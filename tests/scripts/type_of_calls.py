# type(x) and isinstance over every kind of value, instances of plain,
# derived, slotted and metaclass-made classes among them; type() with three
# arguments and with the wrong count, a class with its own metaclass, and a
# local named type that is no class.
import sys


class Meta(type):
    pass


class Base:
    pass


class Child(Base):
    pass


class Slotted:
    __slots__ = ("a",)


class WithMeta(metaclass=Meta):
    pass


def gen():
    yield 1


async def coro():
    return 1


def values():
    c = coro()
    c.close()
    return [1, 2 ** 40, 1.5, True, None, "s", b"b", bytearray(b"x"), [1], (1,), {1: 2}, {1}, frozenset(),
            len, gen, gen(), c, range(3), slice(1), Base, Child, Meta, WithMeta, Base(), Child(),
            Slotted(), WithMeta(), ValueError("e"), sys, [].append, print, NotImplemented,
            Ellipsis, type, object(), property(), staticmethod(len), classmethod(len)]


def names():
    return [type(v).__name__ for v in values()]


print(names())
print(sorted({type(v).__name__ for v in values()}) == sorted(set(names())))
kinds = (Base, Child, Slotted, WithMeta, int, str, type, Meta, object)
for v in values():
    print(type(v).__name__, [k.__name__ for k in kinds if isinstance(v, k)], type(v) is type(v),
          isinstance(v, (Child, str, type)))
herd = [Child() if i % 3 else Base() for i in range(30)]
print(sum(1 for a in herd if type(a) is Child), sum(1 for a in herd if isinstance(a, Base)))
print(type("Made", (Base,), {"x": 1})().x, type(type("T", (), {})).__name__)
for bad in (lambda: type(), lambda: type(1, 2)):
    try:
        bad()
    except TypeError:
        print("TypeError")


def shadowed(v):
    def type(x):
        return "mine"
    return type(v)


print(shadowed(1), type(1) is int, type(shadowed) is type(names))
