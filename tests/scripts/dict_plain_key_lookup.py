# Subscript, get and `in` on dicts, sets and frozensets with keys that are
# equal to the stored ones but made apart from them: strs of every length
# class, small ints, floats equal to ints, and tuples of those, nested too;
# then keys that must leave the quick look-up (unhashable tuples, str
# subclasses), and a table probed while it grows and loses keys.


def fresh(s):
    # An equal str that is not the same object.
    return "".join(list(s))


texts = ["", "a", "ab", "abc", "abcd", "abcdefg", "abcdefgh", "abcdefghijklmnop",
         "abcdefghijklmnopq", "x" * 40, "é", "日本語", "ab\x00cd"]
d = {t: i for i, t in enumerate(texts)}
s = set(texts)
fs = frozenset(texts)
for t in texts:
    k = fresh(t)
    print(repr(t), d[k], d.get(k), d.get(k, -1), k in d, k in s, k in fs)
# Near misses: same length, one byte changed at each end; a prefix; longer.
for t in texts:
    for k in (t[:-1] + "?" if t else "?", "?" + t[1:], t[:-1], t + "z"):
        if k in texts:
            continue
        print(repr(k), d.get(k), d.get(k, "none"), k in d, k in s, k in fs, end=" ")
        try:
            d[k]
        except KeyError as e:
            print("KeyError", repr(e.args[0]))

nums = {0: "zero", 1: "one", -1: "minus one", 2 ** 40: "big", 7: "seven"}
for k in (0, 1, -1, 2 ** 40, 7, 1.0, 7.0, True, False, 0.5, 3):
    print(repr(k), nums.get(k), k in nums, k in set(nums))

grid = {(x, y): x * 10 + y for x in range(5) for y in range(5)}
named = {("a", 1): "a1", (fresh("bb"), 2): "bb2", ((1, 2), (3, "c")): "nested", (): "empty", (1.5, 2): "float"}
cells = set(grid)
for k in [(2, 3), (4, 4), (0, 0), (5, 0), (2.0, 3), (3, 2.0), (True, 1), (2, 3, 0), (2,)]:
    try:
        print(k, grid[k], grid.get(k), k in grid, k in cells, k in frozenset(cells))
    except KeyError as e:
        print(k, "KeyError", e.args[0], grid.get(k, "none"), k in grid, k in cells)
for k in [(fresh("a"), 1), ("bb", 2), ((1, 2), (3, fresh("c"))), (), ((1, 2), (3, "d")), (1.5, 2.0), ("a", 1.0), ("a", 2)]:
    print(k, named.get(k), k in named, k in set(named))


for k in [([1], 2), (1, {}), ((1, [2]),)]:
    for f in (lambda: grid[k], lambda: grid.get(k), lambda: k in grid, lambda: k in cells):
        try:
            f()
            print("no error")
        except TypeError as e:
            print(type(e).__name__)


class Text(str):
    pass


# A table that grows, loses keys and regrows, checked after every change.
t = {}
alive = set()
for i in range(300):
    k = ("k", i % 97, str(i % 13))
    t[k] = i
    alive.add(k)
    if i % 5 == 0:
        gone = ("k", (i * 7) % 97, str((i * 7) % 13))
        t.pop(gone, None)
        alive.discard(gone)
    probe = ("k", (i * 3) % 97, fresh(str((i * 3) % 13)))
    assert (probe in t) == (probe in alive), i
    assert t.get(probe, "missing") == ("missing" if probe not in alive else t[probe]), i
print(len(t), len(alive), sorted(t.items())[:3], sum(t.values()))
