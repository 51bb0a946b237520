# set and frozenset methods where this runtime agrees with CPython. Sets are
# printed through srt() so that the printed order does not depend on either
# runtime's table layout.


def srt(s):
    out = []
    for x in list(s):
        i = 0
        while i < len(out) and out[i] < x:
            i += 1
        out = out[:i] + [x] + out[i:]
    return out


def show(f, *args):
    try:
        r = f(*args)
        if r is None or r is True or r is False:
            print(r)
        else:
            print(srt(r))
    except KeyError as e:
        print("KeyError:", e)
    except TypeError as e:
        print("TypeError:", e)


s = set([5, 1, 3])
print(s.add(2), s.add(3), srt(s), len(s))
print(s.remove(5), srt(s))
show(s.remove, 5)
show(s.remove, 99)
print(s.discard(1), s.discard(99), srt(s))
print(s.add(True), s.add(1.0), srt(s), len(s))
s.clear()
print(srt(s), len(s), 1 in s)
s.add((1, 2))
s.add((1, 2))
print(len(s), (1, 2) in s)

t = set([1, 2, 3])
u = t.copy()
u.add(4)
print(srt(t), srt(u), u is t)
print(t.update([3, 4], (5,), range(6, 8), {8: "x"}), srt(t))
print(t.update(), srt(t))
show(t.update, [[10]])
print(srt(t))
show(t.update, 5)

a = set([1, 2, 3, 4])
b = frozenset([3, 4, 5])
show(a.union)
show(a.union, b)
show(a.union, [5, 6], (7,), range(8, 10))
show(a.union, {10: 1, 11: 2})
show(a.intersection, b)
show(a.intersection, [2, 3, 9], (3, 2))
show(a.intersection)
show(a.difference, b)
show(a.difference, [1], [2])
show(a.difference, range(100))
show(a.symmetric_difference, b)
show(a.symmetric_difference, [4, 5, 5, 6])
show(a.union, [[1]])
show(a.intersection, 3)
print(srt(a), srt(b))

print(set([1, 2]).issubset([1, 2, 3]), set([1, 4]).issubset([1, 2, 3]), set().issubset([]))
print(set([1, 2]).issubset(range(3)), set([1]).issubset(frozenset([1])), set([1, 2]).issubset([2, 1]))
print(set([1, 2, 3]).issuperset([1, 2]), set([1]).issuperset([1, 2]), set().issuperset([]))
print(set([1, 2]).isdisjoint([3, 4]), set([1, 2]).isdisjoint([2]), set().isdisjoint([1]))
print(frozenset([1, 2]).issubset([1, 2]), frozenset([1]).issuperset(set([1])), frozenset([1]).isdisjoint((2,)))
show(set([1]).issubset, [[1]])
print(set([0, 1, 2]).issuperset(range(3)), set([5]).isdisjoint(range(4)), set([1, 2]).union(range(4)) == set(range(4)))
print(frozenset([1, 2]).union([3]) == set([1, 2, 3]), set([1]) == frozenset([1]))

# elements removed while walking a snapshot
w = set(range(10))
for x in list(w):
    if x % 3:
        w.discard(x)
print(srt(w))
for x in list(w):
    w.add(x + 100)
print(srt(w))
