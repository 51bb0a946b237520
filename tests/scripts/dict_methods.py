# dict methods where this runtime agrees with CPython: lookups with and
# without defaults, removal orders, updates from every kind of argument, and
# copies. keys(), values() and items() are read through list().


def show(f, *args, **kw):
    try:
        print(repr(f(*args, **kw)))
    except KeyError as e:
        print("KeyError:", e)
    except ValueError as e:
        print("ValueError:", e)
    except TypeError as e:
        print("TypeError:", e)


d = {"a": 1, "b": 2, 3: "c", (1, 2): None}
print(d.get("a"), d.get("z"), d.get("z", 0), d.get(3), d.get((1, 2), "t"), d.get(1.0 + 2, "f"))
print(d.get(True), {1: "one"}.get(True), {0: "zero"}.get(0.0), {}.get("k", []))
print(list(d.keys()), list(d.values()), list(d.items()))
print(list({}.keys()), list({}.items()), len(d.items()))

e = {"x": 1, "y": 2, "z": 3}
print(e.pop("y"), e, e.pop("q", "default"), e.pop("q", None), e)
show(e.pop, "q")
show(e.pop, 1)
f = {"a": 1, "b": 2, "c": 3}
print(f.popitem(), f.popitem(), f)
f["d"] = 4
print(f.popitem(), f.popitem(), f)

g = {}
print(g.setdefault("k"), g.setdefault("k", 5), g.setdefault("n", 5), g.setdefault("n", 6), g)
lst = g.setdefault("list", [])
lst += [1]
print(g)

h = {"a": 1}
print(h.update({"b": 2, "a": 0}), h)
h.update([("c", 3), ["d", 4]])
h.update((("e", 5),), f=6, a=7)
h.update(g=8)
h.update()
h.update({})
h.update([["x", "y"]])
print(h)
h.update({"z": 0}, z=1)
print(h["z"])
show(h.update, 5)

c = {1: [1], 2: [2]}
cc = c.copy()
cc[3] = [3]
cc[1] += [9]
print(c, cc, c.copy() == c, c.copy() is c)
c.clear()
print(c, len(c), c.get(1))
c[5] = 5
print(c)

print(dict.fromkeys(["a", "b", "a"]), dict.fromkeys(["x", "y"], 0), dict.fromkeys(range(3), "v"))
print({}.fromkeys([1, 2], None), dict.fromkeys([]), {9: 9}.fromkeys((1,)))
shared = dict.fromkeys([1, 2], [])
shared[1] += ["same"]
print(shared)

# removal while iterating a snapshot
m = {n: n * n for n in range(6)}
for k in list(m.keys()):
    if k % 2:
        m.pop(k)
print(m)
for k, v in list(m.items()):
    m[k + 10] = v
print(m)
