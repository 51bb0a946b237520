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
