# Property setters run by plain stores: the setter's result is dropped and
# nothing is left on the stack in any expression context (chained and
# augmented stores, inside loops, comprehensions, generators and with
# blocks); errors raised inside reach the storing code; a script
# __setattr__, setters that are not plain functions and classes changing in
# between all decide as before.


class Box:
    def __init__(self, v):
        self._v = v
        self.log = []

    @property
    def v(self):
        return self._v

    @v.setter
    def v(self, x):
        if x is None:
            raise ValueError("no None")
        self.log.append(x)
        self._v = x
        return "ignored result"

    def _loud(self, x, extra="!"):
        self._v = str(x) + extra

    loud = property(lambda self: self._v, _loud)
    native = property(None, setattr)
    readonly = property(lambda self: 1)


class Guarded(Box):
    def __setattr__(self, name, value):
        object.__setattr__(self, name, ("guarded", value) if name == "v" else value)


class Ctx:
    def __enter__(self):
        return self

    def __exit__(self, *a):
        return False


def cases():
    b = Box(1)
    out = []
    b.v = 2
    out.append(("plain", b.v, list(b.log)))
    c = Box(0)
    b.v = c.v = 7  # one value, two setters
    out.append(("chained", b.v, c.v))
    b.v += 3  # getter frame then setter frame
    out.append(("augmented", b.v))
    for i in range(3):
        b.v = i
    out.append(("loop", b.v, b.log[-3:]))
    [setattr(b, "v", i) for i in range(2)]
    out.append(("setattr", b.v))

    def gen():
        for i in range(3):
            b.v = i * 10
            yield b.v

    out.append(("generator", list(gen())))
    with Ctx():
        b.v = "in with"
    out.append(("with", b.v))
    try:
        b.v = None
    except ValueError as e:
        out.append(("raised", str(e), b.v))
    b.loud = 5  # a setter with a default parameter
    out.append(("defaulted", b.loud))
    try:
        b.native = 1  # a builtin setter: setattr(b, 1) has too few arguments
    except TypeError:
        out.append(("native", "TypeError"))
    try:
        b.readonly = 2
    except AttributeError:
        out.append(("readonly", "AttributeError"))
    g = Guarded(0)
    g.v = 4
    out.append(("guarded", g.__dict__.get("v"), g._v))
    return out


for rnd in range(2):
    for row in cases():
        print(rnd, row)


# One store site reached by classes whose property changes in between.
def put(o, x):
    o.v = x
    return o.__dict__.get("v", "-"), o._v


b = Box(0)
rows = []
for step in range(6):
    if step == 2:
        Box.v = property(lambda self: self._v, lambda self, x: setattr(self, "_v", x * 100))
    elif step == 3:
        Box.v = 5  # a plain class value: the store goes to the instance
    elif step == 4:
        del Box.v
    elif step == 5:
        Box.v = property(lambda self: 0)
    try:
        rows.append(put(b, step))
    except AttributeError:
        rows.append("AttributeError")
print(rows)


# A setter that recurses without end raises RecursionError at the store.
class Loop:
    @property
    def x(self):
        return 0

    @x.setter
    def x(self, v):
        self.x = v


try:
    Loop().x = 1
except RecursionError:
    print("RecursionError")


# A traceback through a setter names both lines.
import traceback


class Bad:
    @property
    def x(self):
        return 0

    @x.setter
    def x(self, v):
        raise KeyError(v)


try:
    Bad().x = "k"
except KeyError:
    tb = traceback.format_exc().splitlines()
    print([line.split(", ")[1:] for line in tb if line.strip().startswith("File")])
