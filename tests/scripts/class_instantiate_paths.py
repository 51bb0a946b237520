# Creating instances through every path the class call takes: a cached plain
# __init__, __new__ overrides, metaclass __call__, bad __init__ results, and
# classes changed after their first instances were made.


def attempt(label, make, text=True):
    try:
        r = make()
        print(label, "->", type(r).__name__, getattr(r, "__dict__", r))
    except Exception as e:
        print(label, "!!", type(e).__name__, e if text else "")


class Plain:
    def __init__(self, x):
        self.x = x


class Wide:
    # More attributes than the smallest table holds, then one more table size.
    def __init__(self, n):
        for i in range(n):
            setattr(self, "a%d" % i, i)


class BadReturn:
    def __init__(self, x):
        self.x = x
        return x


class Raises:
    def __init__(self, x):
        self.x = x
        raise ValueError("no %r" % x)


class OtherNew:
    def __new__(cls, x):
        return x * 2

    def __init__(self, x):
        raise AssertionError("__init__ must not run for a foreign object")


class NoInit:
    pass


def tries():
    for i in range(3):
        attempt("plain", lambda: Plain(i))
    for n in (0, 1, 5, 6, 7, 12, 3):
        w = Wide(n)
        print("wide", n, len(w.__dict__), sorted(w.__dict__.values()) == list(range(n)))
    attempt("plain too few", lambda: Plain(), False)
    attempt("plain too many", lambda: Plain(1, 2), False)
    attempt("plain keyword", lambda: Plain(x=4))
    for v in (None, 0, "s"):
        attempt("bad return %r" % (v,), lambda: BadReturn(v))
    attempt("raises", lambda: Raises(7))
    attempt("other new", lambda: OtherNew(21))
    attempt("no init", lambda: NoInit())
    attempt("no init with args", lambda: NoInit(1))


tries()
tries()


# Changes after the first calls must be seen by the next ones.
def changed(self, x, y=10):
    self.x = x
    self.y = y


for step in range(4):
    if step == 1:
        Plain.__init__ = changed
    elif step == 2:
        Plain.__new__ = staticmethod(lambda cls, *a: "from new")
    elif step == 3:
        del Plain.__new__
        del Plain.__init__
    for args in ((1,), (1, 2), ()):
        attempt("step %d %r" % (step, args), lambda: Plain(*args), False)


class Base:
    def __init__(self, x):
        self.base = x


class Child(Base):
    pass


for step in range(3):
    if step == 1:
        Base.__init__ = lambda self, x: setattr(self, "patched", x)
    elif step == 2:
        Child.__init__ = lambda self, x: None
    attempt("child step %d" % step, lambda: Child(step))


# Subclasses of built-in types keep their own construction.
class D(dict):
    pass


class E(Exception):
    def __init__(self, code):
        super().__init__("code %d" % code)
        self.code = code


for _ in range(2):
    d = D(a=1)
    print("dict sub", d, isinstance(d, dict))
    e = E(5)
    print("exc sub", e, e.code, e.args)
    attempt("exc sub bad", lambda: E("x"))
