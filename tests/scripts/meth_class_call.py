# Calling classes from the call instruction: a plain __init__ runs as a
# frame with the new instance as self; everything else takes the general way.


def make(cls, *args):
    return cls(*args)


class Plain:
    def __init__(self, a, b):
        self.a = a
        self.b = b


class Defaults:
    def __init__(self, a, b=2):
        self.a = a
        self.b = b


class NoInit:
    pass


class Bad:
    def __init__(self):
        return 1


class Raises:
    def __init__(self, v):
        self.v = v
        raise ValueError("init failed %d" % v)


class NewOther:
    def __new__(cls, v):
        return v * 2

    def __init__(self, v):
        print("never")


for i in range(3):
    p = Plain(i, i + 1)
    d = Defaults(i)
    d2 = Defaults(i, 9)
    print(p.a, p.b, d.a, d.b, d2.b, type(NoInit()).__name__)

for cls in (Bad, Bad):
    try:
        cls()
    except TypeError as e:
        print("TypeError", e)

for i in range(2):
    try:
        Raises(i)
    except ValueError as e:
        print("ValueError", e)

print(NewOther(4))

try:
    NoInit(1)
except TypeError as e:
    print("TypeError")
try:
    Plain(1)
except TypeError as e:
    print("TypeError")


# __init__ replaced after instances were made at these call sites.
def new_init(self, a, b):
    self.a = a * 100


for k in range(2):
    p = Plain(1, 2)
    print(sorted(vars(p).items()))
    Plain.__init__ = new_init


# Deep recursion through __init__ still ends in RecursionError.
class Deep:
    def __init__(self, n):
        self.child = Deep(n + 1) if n < 100000 else None


try:
    Deep(0)
except RecursionError:
    print("RecursionError")


# Many short-lived instances (collections happen among them).
class Pt:
    def __init__(self, x, y):
        self.x = x
        self.y = y

    def add(self, o):
        return Pt(self.x + o.x, self.y + o.y)


acc = Pt(0, 0)
for i in range(3000):
    acc = acc.add(Pt(i, 1))
print(acc.x, acc.y)
