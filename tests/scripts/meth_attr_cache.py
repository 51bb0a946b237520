# Attribute and method instructions that remember what they saw last time:
# every case runs the same instruction sites again after something changed
# (another class, a class edited, an attribute deleted or shadowed).


def read_x(o):
    return o.x


def write_x(o, v):
    o.x = v


def call_f(o):
    return o.f()


class P:
    def __init__(self, x):
        self.x = x

    def f(self):
        return "P.f"


class Q:
    def __init__(self, x):
        self.y = 0
        self.x = x

    def f(self):
        return "Q.f"


class Sub(P):
    pass


# One site, several classes and attribute orders.
objs = [P(1), Q(2), P(3), Sub(4), Q(5)]
print([read_x(o) for o in objs], [call_f(o) for o in objs])
for i, o in enumerate(objs):
    write_x(o, i * 10)
print([read_x(o) for o in objs])

# A deleted attribute, then stored again in another position.
p = P(7)
print(read_x(p))
del p.x
p.z = 1
try:
    read_x(p)
except AttributeError as e:
    print("AttributeError", e)
write_x(p, 8)
print(read_x(p), list(vars(p)))

# A method shadowed by an instance attribute after the site was filled.
p = P(1)
print(call_f(p))
p.f = lambda: "own f"
print(call_f(p))
del p.f
print(call_f(p))

# The class edited after the sites were filled: method replaced, base edited.
s = Sub(1)
print(call_f(s))
P.f = lambda self: "new P.f"
print(call_f(s), call_f(P(0)))
Sub.f = lambda self: "Sub.f"
print(call_f(s), call_f(P(0)))
del Sub.f
print(call_f(s))


# A property added to the class takes over reads and writes.
class R:
    def __init__(self):
        self.x = 1


r = R()
write_x(r, 2)
print(read_x(r))
R.x = property(lambda self: "prop", lambda self, v: print("set", v))
print(read_x(r))
write_x(r, 3)
print(read_x(r), vars(r))
del R.x
print(read_x(r))


# __setattr__ and __getattribute__ added later.
class S:
    def __init__(self):
        self.x = 0


t = S()
write_x(t, 1)
print(read_x(t))


def noisy_setattr(self, name, value):
    print("setattr", name, value)
    object.__setattr__(self, name, value * 2)


S.__setattr__ = noisy_setattr
write_x(t, 5)
print(read_x(t))
S.__getattribute__ = lambda self, name: "got " + name
print(read_x(t), call_f(P(0)))


# Many attributes: the table grows past its first size at these sites.
class Wide:
    def __init__(self, n):
        for i in range(n):
            setattr(self, "a%d" % i, i)
        self.x = n


for n in (0, 3, 5, 9, 20, 4):
    w = Wide(n)
    write_x(w, read_x(w) + 1)
    print(n, read_x(w), len(vars(w)))

