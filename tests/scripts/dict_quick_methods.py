# dict.get, set.add and list.append as the method-call instruction answers
# them itself, and `in` over dicts, sets and strs: the usual receivers and
# keys next to every case that must reach the full method (other argument
# counts, unbound calls, wrong receivers, unhashable and user-defined keys,
# keys whose __eq__ changes the table), each printing what it gives.


def attempt(label, f):
    try:
        print(label, f())
    except Exception as e:
        print(label, type(e).__name__)


d = {"a": 1, 2: "two", (1, "x"): "tuple", 2.5: "float", None: "none"}
for k in ("a", "b", 2, 3, (1, "x"), (1, "y"), 2.5, None, 2.0, True, 1.0):
    print(repr(k), d.get(k), d.get(k, "dflt"), k in d, k not in d)
attempt("get no key", lambda: d.get())
attempt("get unhashable", lambda: d.get([1]))
attempt("get unhashable tuple", lambda: d.get((1, [2])))
attempt("unbound get", lambda: dict.get(d, "a"))
attempt("unbound get default", lambda: dict.get(d, "zz", 9))
attempt("unbound get not dict", lambda: dict.get([1], 0))
attempt("unbound get no args", lambda: dict.get())
get = d.get
print("bound get", get("a"), get("q", 0))

# 1, 1.0 and True are one key; so are tuples of them, and -0.0 with 0.
mixed = {}
for k in (1, 1.0, True, (1, 2), (1.0, 2), (True, 2.0), 0, -0.0, False, (0, (1, 1.0)), (False, (True, 1))):
    mixed[k] = mixed.get(k, 0) + 1
print(mixed)
for k in ((1, 2), (True, 2), (1.0, 2.0), (1, 2, 3), (0.0, (1.0, True)), ("1", 2)):
    print(k, mixed.get(k), k in mixed, k in set(mixed))

# NaN: never equal to itself, found only as the identical key.
nan = float("nan")
n = {nan: "nan", 1.5: "x"}
nans = {nan}
nans.add(nan)
print(n.get(nan), nan in n, (nan,) in {(nan,)}, len(nans), nan in nans, n.get(1.5))


class Key:
    # Equal to others of the same name; counts the calls to its hash and eq.
    calls = 0

    def __init__(self, name):
        self.name = name

    def __hash__(self):
        Key.calls += 1
        return hash(self.name)

    def __eq__(self, other):
        Key.calls += 1
        return isinstance(other, Key) and self.name == other.name

    def __repr__(self):
        return "Key(%s)" % self.name


u = {Key("p"): 1, "p": "str p"}
print(u.get(Key("p")), u.get(Key("q"), "none"), Key("p") in u, "p" in u, Key.calls > 0)
ks = set()
for name in "abcab":
    ks.add(Key(name))
print(sorted(k.name for k in ks), Key("a") in ks, Key("z") in ks)


attempt("add list", lambda: ks.add([1]))
attempt("in list", lambda: [1] in ks)
attempt("in dict list", lambda: [1] in d)
attempt("add no arg", lambda: ks.add())
attempt("unbound add", lambda: set.add(ks, "new") or "new" in ks)


class Raising:
    def __hash__(self):
        raise ValueError("no hash")


attempt("get raising hash", lambda: d.get(Raising()))
attempt("add raising hash", lambda: ks.add(Raising()))
attempt("in raising hash", lambda: Raising() in d)


class Mutating:
    # Its __eq__ empties the dict it is looked up in.
    def __init__(self, table):
        self.table = table

    def __hash__(self):
        return 7

    def __eq__(self, other):
        self.table.clear()
        return False


m = {}
m[Mutating(m)] = "first"
attempt("get mutating eq", lambda: m.get(Mutating(m), "absent"))
print(len(m))
m2 = {}
m2[Mutating(m2)] = 1
attempt("in mutating eq", lambda: Mutating(m2) in m2)
print(len(m2))

# Growing tables: every add and get on the way, then removals.
grow = set()
counts = {}
for i in range(300):
    grow.add((i % 37, i % 11))
    key = (i % 13, "k%d" % (i % 5))
    counts[key] = counts.get(key, 0) + 1
print(len(grow), sum(1 for i in range(40) for j in range(12) if (i, j) in grow))
print(len(counts), sorted(counts.items())[:4], max(counts.values()))
for i in range(0, 37, 2):
    grow.discard((i, i % 11))
print(len(grow), (0, 0) in grow, (1, 1) in grow)

# list.append: the usual case, then the ones it must refuse.
lst = []
for i in range(10):
    lst.append(i * i)
print(lst)
attempt("append no arg", lambda: lst.append())
attempt("unbound append", lambda: list.append(lst, "end") or lst[-1])
attempt("unbound append tuple", lambda: list.append((1,), 2))
lst.append(lst)
print(len(lst), lst[-1] is lst)


class Holder:
    # A method named like the built-ins is an ordinary call.
    def get(self, k, d=None):
        return ("holder", k, d)

    def append(self, x):
        return ("appended", x)


h = Holder()
print(h.get(1), h.get(1, 2), h.append(3))
for obj in (d, h, {}):
    print(obj.get("a"))

# `in` over strs: one-byte needles against ASCII, longer and non-ASCII
# haystacks; other needles take the general way.
for hay in ("", "abc", "x" * 20 + "q", "héllo", "日本語"):
    print(repr(hay), "a" in hay, "q" in hay, "l" in hay, "" in hay, "é" in hay, "本" in hay, "ll" in hay)
attempt("int in str", lambda: 1 in "abc")
