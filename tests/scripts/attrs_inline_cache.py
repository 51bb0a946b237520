# Attribute reads, stores and method calls repeated at the same place while
# classes and instances change in between.


class A:
    def f(self):
        return "A.f"

    def __init__(self, v):
        self.v = v


class B:
    def f(self):
        return "B.f"

    def __init__(self, v):
        self.v = v * 10


def read_all(objs):
    # One LoadAttr and one LoadMethod site seeing many classes.
    return [(o.v, o.f()) for o in objs]


def store_all(objs, k):
    for o in objs:
        o.v = k
    return [o.v for o in objs]


objs = [A(1), B(2), A(3), B(4)]
print(read_all(objs))
print(store_all(objs, 7))


# A class function replaced, then shadowed by an own attribute, then removed.
def g(self):
    return "new f"


results = []
for step in range(6):
    a = objs[0]
    if step == 1:
        A.f = g
    elif step == 2:
        a.f = lambda: "own f"
    elif step == 3:
        del a.f
    elif step == 4:
        del A.f
    try:
        results.append((step, a.f(), a.f.__name__ if hasattr(a.f, "__name__") else None))
    except AttributeError as e:
        results.append((step, "AttributeError", str(e)))
print(results)


# A property added after instances exist wins over the instance dict, for
# reads and stores; removing it uncovers the own attribute again.
class P:
    def __init__(self):
        self.x = 1


p = P()
log = []
for step in range(5):
    if step == 1:
        P.x = property(lambda self: "prop", lambda self, v: log.append(("set", v)))
    elif step == 3:
        del P.x
    p.x = step
    log.append((step, p.x, sorted(vars(p).items())))
print(log)


# A read-only property added later: stores fail with its message.
class R:
    pass


r = R()
r.y = 1
R.y = property(lambda self: "ro")
try:
    r.y = 2
except AttributeError:
    print("AttributeError")
print(r.y, vars(r))


# __setattr__ and __getattr__ added to a class after its instances exist.
class S:
    def __init__(self):
        self.a = 1


s = S()
seen = []
for step in range(4):
    if step == 1:
        S.__setattr__ = lambda self, n, v: seen.append((n, v))
    elif step == 2:
        del S.__setattr__
        S.__getattr__ = lambda self, n: "fallback " + n
    s.a = step
    seen.append((step, s.a, getattr(s, "zz", "none")))
print(seen)


# A data attribute of the class replaced by a function between calls of the
# same method-call site, and a subclass seeing its base change.
class Base:
    def m(self):
        return "Base.m"


class Sub(Base):
    pass


out = []
for step in range(4):
    o = Sub()
    if step == 1:
        Base.m = lambda self: "patched"
    elif step == 2:
        Sub.m = lambda self: "Sub.m"
    elif step == 3:
        Sub.m = 5
    try:
        out.append(o.m())
    except TypeError as e:
        out.append(("TypeError", str(e)))
print(out)


# Constructors: __init__ and __new__ changed after instances were made.
class C:
    def __init__(self, a):
        self.a = a


class D(C):
    pass


class E(D):
    def __init__(self, a):
        self.a = -a


made = []
for step in range(5):
    if step == 1:
        C.__init__ = lambda self, a: setattr(self, "a", a * 100)
    elif step == 2:
        D.__init__ = lambda self, a: setattr(self, "a", ("D", a))
    elif step == 3:
        del E.__init__
    elif step == 4:
        del D.__init__
    made.append((C(step).a, D(step).a, E(step).a))
del C.__init__
try:
    C(1)
except TypeError:
    made.append("TypeError")
print(made)


class N:
    def __init__(self, a):
        self.a = a


made = []
for step in range(3):
    if step == 1:
        N.__new__ = lambda cls, a: "from new %d" % a
    elif step == 2:
        N.__new__ = lambda cls, a: a * 2
    made.append(N(step) if step else N(step).a)
print(made)

# Many instances and many names through one site each.
class W:
    pass


ws = []
for i in range(12):
    w = W()
    for j in range(i):
        setattr(w, "n%d" % j, j)
    w.last = i
    ws.append(w)
print([w.last for w in ws])
print(sum(getattr(w, "n%d" % (len(vars(w)) - 2), 0) for w in ws))
