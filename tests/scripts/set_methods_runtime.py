# set and frozenset methods where this runtime differs from CPython on
# purpose: pop takes the first element in insertion order; the methods that
# make a new set always make a set, also from a frozenset; a frozenset takes
# every mutating call and stays as it was; update checks all elements of an
# argument before it adds any; and the refusals carry this runtime's texts.
# expected: written by hand


def show(f, *args):
    try:
        print(repr(f(*args)))
    except KeyError as e:
        print("KeyError:", repr(e.args))
    except TypeError as e:
        print("TypeError:", e)


s = set([3, 1, 2])
print(s.pop(), s.pop(), s, s.pop(), s)
show(s.pop)
t = set([5, 6])
show(t.update, [7, [8]], [9])
show(t.update, [7], [[8]], [9])
print(t)

f = frozenset([1])
for m, args in [(f.add, (2,)), (f.discard, (1,)), (f.remove, (1,)), (f.clear, ()), (f.update, ([4, 5],)),
                (f.pop, ()), (f.pop, ())]:
    show(m, *args)
print(f, len(f), 1 in f)
show(f.remove, 2)
show(f.add, [1])
show(f.update, [[2]])
show(frozenset().pop)
print(f.copy(), f.union([2]), f.intersection([1]), f.difference([]), f.symmetric_difference([3]), f.union())
print(frozenset([1, 2]).union(frozenset([3])), f | frozenset([2]))

g = set([1, 2])
show(g.add, [1])
show(g.remove, [1])
show(g.discard, {})
show(g.issubset, 5)
show(g.issuperset, [[1]])
show(g.isdisjoint, [[1]])
for m in [set.add, set.remove, set.discard, set.pop, set.clear, set.copy, set.update, set.union,
          set.intersection, set.difference, set.symmetric_difference, set.issubset, set.issuperset,
          set.isdisjoint]:
    show(m)
    show(m, [1])
show(frozenset.union, [1])
show(frozenset.union, frozenset([1]), [2])
show(set.issubset, set())
show(set.add, set())
show(set.add, set(), 1, 2)
show(set.union, set([1]), [2], [3])
