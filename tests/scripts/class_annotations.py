# Module and class bodies record annotated names in __annotations__: the
# annotation is evaluated after the value, a bare `x: T` adds only the
# annotation, and function bodies never evaluate theirs.
order = []


class Ctx:
    def __enter__(self):
        return self

    def __exit__(self, *exc):
        return False


def note(what, value):
    order.append(what)
    return value


class Record:
    a: note("ann a", int) = note("value a", 1)
    b: str
    (c): note("ann c", float) = 2.5
    if True:
        d: list = []
    for _ in range(1):
        e: dict
    try:
        f: bytes = b""
    finally:
        pass
    with Ctx() as cm:
        g: bool = True
    match 1:
        case 1:
            h: tuple = ()


print(order)
print(list(Record.__annotations__))
print(Record.__annotations__["a"], Record.__annotations__["d"])
print(Record.a, hasattr(Record, "b"), Record.c, "c" in Record.__annotations__)


class Plain:
    x = 1


print("__annotations__" in Plain.__dict__)


class Child(Record):
    z: int = 0


print(list(Child.__annotations__), list(Child.__dict__["__annotations__"]))

counter: int = 0
label: str
print(__annotations__)


def body():
    # Never evaluated here: an undefined name is no error.
    x: undefined_name = 3
    y: also_undefined
    z: (lambda: undefined)() = 4
    return x + z


print(body())


def make():
    kind = int

    class Inner:
        n: kind = 5
        m: (lambda: kind)() = 6

    return Inner


print(make().__annotations__, make().n)


class Target:
    pass


t = Target()
t.attr: int = 7
print(t.attr, "attr" in __annotations__)

try:
    class Broken:
        x: missing_type = 1
except NameError as e:
    print("NameError", e)

print(isinstance(3, int | None), isinstance(None, int | None), isinstance("s", int | None))
print(isinstance(2.0, int | float | str), issubclass(bool, str | int))
try:
    None | None
except TypeError as e:
    print("TypeError", e)
