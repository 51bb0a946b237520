# set.remove and set.discard with elements equal to the stored ones but made
# apart from them (strs, tuples, numbers of other kinds), absent elements,
# and elements that need the full protocol; then set() built from inputs
# with and without duplicates, checked against the elements one by one.


def fresh(s):
    return "".join(list(s))


def attempt(f, *args):
    try:
        return f(*args)
    except Exception as e:
        return type(e).__name__ + ": " + repr(e.args[0] if e.args else None)


def kind(f, *args):
    try:
        return f(*args)
    except Exception as e:
        return type(e).__name__


texts = ["", "a", "ab", "abcdefg", "abcdefgh", "abcdefghijklmnop", "abcdefghijklmnopq", "x" * 45, "é"]
s = set(texts)
for t in texts:
    print(repr(t), attempt(s.remove, fresh(t)), fresh(t) in s, len(s))
print(attempt(s.remove, "abc"), attempt(s.discard, "abc"), len(s))
s = set(texts)
for t in reversed(texts):
    s.discard(fresh(t))
    print(len(s), sorted(s) == sorted(texts[:texts.index(t)]))

nums = {1, 2, 3, 2 ** 40, 0.5, -7}
for k in (1.0, 2 ** 40, 0.5, -7.0, 3):
    nums.remove(k)
    print(repr(k), sorted(nums))
print(attempt(nums.remove, 1), attempt(nums.remove, 4.0), nums)
nums = {0, 1, 2, True}
nums.remove(True)
print(nums)
nums.discard(False)
nums.discard(1.0)
nums.discard(9)
print(nums)

cells = {(x, y) for x in range(4) for y in range(4)}
for k in [(1, 2), (1.0, 3), (True, 0), (3, 3)]:
    cells.remove(k)
print(len(cells), (1, 2) in cells, (1, 3) in cells, (1, 0) in cells, sorted(cells)[:4])
print(attempt(cells.remove, (1, 2)), kind(cells.remove, ([1], 2)), kind(cells.discard, {}))
nested = {((1, 2), "a"), ((1, 2), "b")}
nested.remove(((1, 2.0), fresh("a")))
print(nested)


class Key:
    def __init__(self, v):
        self.v = v

    def __hash__(self):
        return hash(self.v)

    def __eq__(self, other):
        return isinstance(other, Key) and self.v == other.v

    def __repr__(self):
        return "Key(%r)" % (self.v,)


ks = {Key(1), Key("a"), (Key(2), 3)}
ks.remove(Key(1))
ks.discard((Key(2), 3))
print(ks, attempt(ks.remove, Key(1)))

# A set removed from while it refills: every element reachable, none twice.
w = set()
for i in range(200):
    w.add(i)
    if i % 3 == 0:
        w.remove(i // 2 if i // 2 in w else i)
print(len(w), sum(w), all(i in w for i in w), sorted(w)[:5], sorted(w)[-5:])

for items in ([], [5], list(range(40)), [1] * 200, [i % 7 for i in range(500)], ["a", "b"] * 100,
              [(i % 3, i % 2) for i in range(300)], list(range(1000)) + list(range(1000))):
    built = set(items)
    print(len(built), sorted(built)[:6], all(x in built for x in items), len(built) == len(dict.fromkeys(items)))
    built.add("new")
    built.discard(items[0] if items else "none")
    print(len(built), "new" in built)
print(sorted(frozenset([3, 3, 1, 2, 1] * 20)), len(frozenset(range(100)) | set([1] * 100)))
