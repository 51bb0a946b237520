# dict methods where this runtime differs from CPython on purpose: keys(),
# values() and items() are list snapshots, not views; update gathers every
# pair before it inserts one; an empty popitem raises KeyError(None); and
# the receiver, argument and unhashable-key refusals carry this runtime's
# texts.
# expected: written by hand


def show(f, *args, **kw):
    try:
        print(repr(f(*args, **kw)))
    except KeyError as e:
        print("KeyError:", repr(e.args))
    except ValueError as e:
        print("ValueError:", e)
    except TypeError as e:
        print("TypeError:", e)


d = {"a": 1, "b": 2}
keys, values, items = d.keys(), d.values(), d.items()
d["c"] = 3
del d["a"]
print(keys, values, items, d.keys())
keys += ["not in d"]
print(d)

h = {}
show(h.update, [("ok", 1), (2, 3, 4)])
show(h.update, [("ok", 1), [1, 2, 3]])
show(h.update, [5])
show(h.update, [("k", [])], z=1)
show(h.update, [([], 1)])
print(h)
show(dict, [(1,)])
show(dict, [[1, 2, 3]])
show(dict, [("a", 1), ([1], 2)])

show({}.popitem)
show(dict.popitem, {})
show({}.pop, "x")
show({}.pop, ("t",))

for m in [dict.get, dict.keys, dict.values, dict.items, dict.pop, dict.popitem, dict.setdefault,
          dict.update, dict.clear, dict.copy]:
    show(m)
    show(m, [1])
show(dict.get, {})
show(dict.pop, {})
show(dict.setdefault, {})
show({}.get, [1])
show({}.get, {})
show({}.pop, [1], 0)
show({}.setdefault, {1})
show(dict.fromkeys)
show(dict.fromkeys, {})
show(dict.fromkeys, dict)
show(dict.fromkeys, [[1]])
show(dict.fromkeys, [1, [2]], 0)
show(dict.fromkeys, [1, 2], "v", "ignored")
show(dict.fromkeys, dict, ["a", "b"], 0)
show(dict.fromkeys, ("a", "b"), 0)
show({1: 2}.get, 1, 3, 4)
