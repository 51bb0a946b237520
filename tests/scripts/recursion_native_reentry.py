# Special methods that re-enter native code with the same object (a __repr__
# that is object.__str__, a __len__ that is len, a __call__ that is the
# instance itself) end in RecursionError, and the runtime goes on working.
# expected: written by hand: built-in functions stored on a class bind like
# methods here, so A.__len__ = len calls len(a) and recurses, where CPython
# calls len() without the receiver and raises TypeError.


def make(name, value):
    cls = type("A", (), {})
    setattr(cls, name, value)
    return cls


def make2(name, value, other, value2):
    cls = make(name, value)
    setattr(cls, other, value2)
    return cls


def make_self_init():
    cls = type("A", (), {})
    cls.__init__ = lambda self: cls()
    return cls()


def outcome(thunk):
    try:
        thunk()
    except Exception as e:
        return type(e).__name__
    return "no error"


class Foo:
    pass


Foo.__repr__ = Foo.__str__
foo = Foo()


class Caller:
    pass


caller = Caller()
Caller.__call__ = caller

cases = [
    ("repr via object.__str__", lambda: repr(foo)),
    ("print via object.__str__", lambda: print(foo)),
    ("f-string via object.__str__", lambda: f"{foo}"),
    ("percent via object.__str__", lambda: "%s" % foo),
    ("str of a list holding it", lambda: str([foo])),
    ("__call__ is the instance", lambda: caller()),
    ("__len__ = len", lambda: len(make("__len__", len)())),
    ("__iter__ = iter", lambda: iter(make("__iter__", iter)())),
    ("__getattr__ = getattr", lambda: make("__getattr__", getattr)().x),
    ("__str__ = str", lambda: str(make("__str__", str)())),
    ("__repr__ = repr", lambda: repr(make("__repr__", repr)())),
    ("__bool__ = bool", lambda: bool(make("__bool__", bool)())),
    ("__format__ = format", lambda: format(make("__format__", format)(), "")),
    ("__next__ = next", lambda: next(make("__next__", next)())),
    ("__eq__ = object.__ne__", lambda: make("__eq__", object.__ne__)() == 1),
    ("__ne__ through __eq__ = object.__ne__", lambda: make("__eq__", object.__ne__)() != 1),
    ("__bool__ = len, __len__ = bool", lambda: bool(make2("__bool__", len, "__len__", bool)())),
    ("__iter__ = reversed, __reversed__ = iter",
     lambda: iter(make2("__iter__", reversed, "__reversed__", iter)())),
    ("__str__ = format, __format__ = str", lambda: str(make2("__str__", format, "__format__", str)())),
    ("__index__ = int, __int__ = int", lambda: [1][make2("__index__", int, "__int__", int)()]),
    ("__init__ = the class itself", lambda: make_self_init()),
    # Wrong arguments for the built-in are its own TypeError.
    ("__len__ = divmod", lambda: len(make("__len__", divmod)())),
    ("__repr__ = setattr", lambda: repr(make("__repr__", setattr)())),
    ("__iter__ = isinstance", lambda: iter(make("__iter__", isinstance)())),
]
for name, thunk in cases:
    print(f"{name}: {outcome(thunk)}")


# After all that the runtime still recurses to its usual depth.
def down(n):
    return 0 if n == 0 else 1 + down(n - 1)


print(down(500))
