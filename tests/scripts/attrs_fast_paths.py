# Instance attribute reads and stores, method look-up and dict.get on the
# short paths, including the changes that must send them back to the long one.


class P:
    def __init__(self, x):
        self.x = x

    def m(self):
        return "method"


def reads(o):
    out = []
    for name in ("x", "m", "missing"):
        try:
            v = getattr(o, name)
            out.append((name, v() if callable(v) else v))
        except AttributeError as e:
            out.append((name, "AttributeError", str(e)))
    return out


p = P(1)
print(reads(p))
# An own attribute hides a method of the same name, for reads and calls.
p.m = lambda: "own"
print(p.m(), reads(p))
del p.m
print(p.m())

# A property added to the class afterwards wins over the instance's own value.
q = P(2)
print(q.x)
P.x = property(lambda self: "prop", lambda self, v: print("set via property", v))
print(q.x)
q.x = 5
print(q.x, q.__dict__)
del P.x
print(q.x)
q.x = 7
print(q.x)

# A __setattr__ and __getattribute__ added later take over.
def loud_set(self, name, value):
    print("setattr", name, value)
    object.__setattr__(self, name, value * 10)

P.__setattr__ = loud_set
r = P(3)
r.y = 4
print(r.x, r.y)
del P.__setattr__
r.y = 4
print(r.y)

def counting_get(self, name):
    if name == "x":
        return "intercepted"
    return object.__getattribute__(self, name)

P.__getattribute__ = counting_get
print(r.x, r.m(), r.y)
del P.__getattribute__
print(r.x, r.y)

# Many short-lived instances: every one keeps its own attributes.
class Vec:
    def __init__(self, a, b):
        self.a = a
        self.b = b

    def add(self, o):
        return Vec(self.a + o.a, self.b + o.b)


acc = Vec(0, 0)
kept = []
for i in range(4000):
    v = Vec(i, -i)
    acc = acc.add(v)
    if i % 1000 == 0:
        kept.append(v)
print(acc.a, acc.b, [(k.a, k.b) for k in kept], sorted(kept[1].__dict__.items()))

# Attribute dicts that grow past the small size and shrink again.
class Bag:
    pass


b = Bag()
for i in range(12):
    setattr(b, "k%d" % i, i)
for i in range(0, 12, 2):
    delattr(b, "k%d" % i)
b.k0 = "again"
print(sorted(b.__dict__.items()), b.k11, getattr(b, "k2", "gone"))

# dict.get: equal but distinct keys, mixed numbers, tuples, defaults.
d = {"alpha": 1, 1: "one", (1, "t"): "tuple", 2.5: "float"}
key = "".join(["al", "pha"])
nan = float("nan")
d[nan] = "nan"
cases = [key, "alpha", 1, True, 1.0, (1, "t"), (True, "t"), 2.5, "missing", nan, -0.0, 0]
print([d.get(k) for k in cases])
print([d.get(k, "dflt") for k in cases])
for bad in ([1], {}, (1, [2])):
    try:
        d.get(bad)
    except TypeError:
        print("TypeError", type(bad).__name__)
try:
    d.get()
except TypeError:
    print("TypeError without a key")


class K:
    def __init__(self, v):
        self.v = v

    def __hash__(self):
        return hash(self.v)

    def __eq__(self, other):
        return isinstance(other, K) and self.v == other.v or other == self.v


e = {K(1): "k1", "s": "str"}
print(e.get(K(1)), e.get(K(2), "no"), e.get("s"))

# Counting words the usual way, with removals in between.
counts = {}
for w in "a b c a b a d e f g h i j a".split():
    counts[w] = counts.get(w, 0) + 1
del counts["c"]
counts["c"] = counts.get("c", 0) + 100
print(sorted(counts.items(), key=lambda kv: (-kv[1], kv[0])))
