# Attribute and method sites on instances with many attributes and classes
# with many names: look-ups that crowd each other out of the class's
# look-up memo, hash filters that cannot rule a name out, and the same
# sites again after the instance or the class changed.

NAMES = ["a%d" % i for i in range(48)]


class Many:
    def __init__(self):
        for n in NAMES:
            setattr(self, n, len(n))

    def wake(self):
        return "Many.wake"

    def step(self):
        return "Many.step"


def call_wake(o):
    return o.wake()


def call_step(o):
    return o.step()


def read_a7(o):
    return o.a7


def read_all(o):
    total = 0
    for n in NAMES:
        total += getattr(o, n)
    return total


m = Many()
print([call_wake(m) for _ in range(3)], [call_step(m) for _ in range(3)])

# An own attribute made under a computed (not interned) name shadows the
# method at a site that was served from the class before.
setattr(m, "wa" + "ke", lambda: "own wake")
print([call_wake(m) for _ in range(3)])
del m.wake
print([call_wake(m) for _ in range(3)])
print(call_step(m), "step" in vars(m), "wake" in m.__dict__)
m.step = lambda: "own step"
print(call_step(m), call_step(Many()))


# Many names read through one class in turn: each site must keep giving the
# right attribute whatever the class's memo holds.
class Wide:
    pass


for i, n in enumerate(NAMES):
    setattr(Wide, "k" + n, i)


class Device(Wide):
    def __init__(self, ident):
        self.ident = ident
        self.waiting = False

    def step(self):
        x = 0
        for n in NAMES[:20]:
            x += getattr(self, "k" + n)
        return self.ident, x, self.waiting, self.ident == "devA"


devs = [Device("devA"), Device("devB")]
for _ in range(3):
    print([d.step() for d in devs])

# The same read site after the instance lost the attribute, after a
# __getattr__ appeared, after a property took the name, after a new class.
def read_ident(o):
    return o.ident


print([read_ident(d) for d in devs for _ in range(2)])
del devs[0].ident
try:
    read_ident(devs[0])
except AttributeError as e:
    print("AttributeError:", e)
Device.__getattr__ = lambda self, name: "missing " + name
print(read_ident(devs[0]), read_ident(devs[1]))
del Device.__getattr__
Device.ident = property(lambda self: "prop ident")
print(read_ident(devs[0]), read_ident(devs[1]))
del Device.ident
print(read_ident(devs[1]))
Wide.ident = "class ident"
print(read_ident(devs[0]), read_ident(devs[1]))


class Other:
    ident = "other class"


devs[1].__class__ = Other
print(read_ident(devs[1]), read_ident(devs[0]))
o = Other()
print(read_ident(o))
o.ident = "own"
print(read_ident(o), [read_ident(x) for x in (o, Other(), devs[0])])
print(read_a7(m), read_all(m), read_all(Many()))


# Store sites for many names on one class, run again after the class gains
# a __setattr__, loses it, and gains a property with a setter.
src = "def store_all(o, v):\n" + "".join("    o.%s = v + %d\n" % (n, i) for i, n in enumerate(NAMES))
src += "def load_all(o):\n    return [" + ", ".join("o.%s" % n for n in NAMES) + "]\n"
exec(src)


class Store:
    pass


log = []
s = Store()
for v in (0, 100):
    store_all(s, v)
print(sum(load_all(s)), list(vars(s))[:3], len(vars(s)))


def logging_setattr(self, name, value):
    log.append(name)
    object.__setattr__(self, name, -value)


Store.__setattr__ = logging_setattr
store_all(s, 1000)
print(len(log), log[:2], sum(load_all(s)))
del Store.__setattr__
store_all(s, 0)
print(sum(load_all(s)))
Store.a5 = property(lambda self: "read a5", lambda self, v: log.append(("set a5", v)))
store_all(s, 7)
print(log[-1], load_all(s)[4:7], s.__dict__["a5"])
del Store.a5
store_all(s, 9)
print(load_all(s)[4:7], list(vars(s)) == NAMES)
del s.a0
del s.a30
store_all(s, 2)
print(list(vars(s))[-2:], len(vars(s)))


# Method sites for many names of one class: served again after an own
# attribute shadows one, after the class replaces one, and for a subclass.
msrc = "class Calls:\n" + "".join("    def m%d(self, k):\n        return %d + k\n" % (i, i) for i in range(40))
msrc += "def call_all(o, k):\n    return [" + ", ".join("o.m%d(k)" % i for i in range(40)) + "]\n"
exec(msrc)
c = Calls()
print(sum(call_all(c, 1)), sum(call_all(c, 2)))
c.m3 = lambda k: "own m3 %d" % k
print(call_all(c, 5)[2:5])
Calls.m4 = lambda self, k: "new m4 %d" % k
print(call_all(c, 6)[3:6], call_all(Calls(), 1)[3:5])


class SubCalls(Calls):
    def m5(self, k):
        return "sub m5 %d" % k


print(call_all(SubCalls(), 7)[3:7], sum(x for x in call_all(Calls(), 0) if isinstance(x, int)))
