# Tuples and frozensets holding instances hash and compare through the
# instances' own __hash__ and __eq__: dict and set look-ups, set algebra,
# container equality and functools.lru_cache find equal keys made apart.
import functools


class Key:
    def __init__(self, v):
        self.v = v

    def __hash__(self):
        return hash(self.v)

    def __eq__(self, other):
        return isinstance(other, Key) and other.v == self.v

    def __repr__(self):
        return "Key(%r)" % self.v


class Plain:
    pass


d = {(Key(1), 2): "a", ((Key(2), "x"), 3): "b"}
print(d[(Key(1), 2)], d.get(((Key(2), "x"), 3)), (Key(1), 3) in d, d.get((Key(9), 2)))
d[(Key(1), 2)] = "replaced"
print(len(d), d[(Key(1), 2)])
print(d.pop((Key(1), 2)), len(d))
print(hash((Key(1), 2)) == hash((Key(1), 2)), hash((Key(1), "s")) == hash((1, "s")))

s = {(Key(1), 2), (Key(1), 2), (Key(2), 2)}
print(len(s), (Key(2), 2) in s)
s.discard((Key(2), 2))
print(len(s))

fs = {frozenset([Key(1), Key(2)]), frozenset([Key(2), Key(1)])}
print(len(fs), frozenset([Key(1)]) == frozenset([Key(1)]), hash(frozenset([Key(3)])) == hash(frozenset([Key(3)])))

print({Key(1)} == {Key(1)}, {Key(1): 0} == {Key(1): 0}, {(Key(1),): 1} == {(Key(1),): 1})
print(sorted(k.v for k in {Key(1), Key(2)} | {Key(2), Key(3)}))
print([k.v for k in {Key(1), Key(2)} - {Key(2)}], [k.v for k in {Key(1), Key(2)} & {Key(2)}], len({Key(1), Key(2)}.intersection([Key(2)])))
print(sorted(k.v for k in {Key(1), Key(2)} ^ {Key(2), Key(3)}))
print(sorted(t[0].v for t in {(Key(1),), (Key(2),)} - {(Key(2),)}))
u = {Key(1)}
u |= {Key(1), Key(4)}
u.update([Key(4), Key(5)])
print(len(u), type(frozenset([Key(1)]) | {Key(2)}).__name__)

# Instances without __hash__/__eq__ keep identity.
p = Plain()
e = {(p, 1): "same object"}
print(e[(p, 1)], (Plain(), 1) in e)
mixed = {(p, (Key(1), "k")): "mixed", frozenset([p, Key(2)]): "fs"}
print(mixed[(p, (Key(1), "k"))], mixed[frozenset([Key(2), p])], (Plain(), (Key(1), "k")) in mixed)

calls = []


@functools.lru_cache
def area(shape, scale):
    calls.append(shape)
    return shape.v * scale


print(area(Key(3), 2), area(Key(3), 2), area(Key(4), 2), len(calls))


class Boom:
    def __hash__(self):
        raise ValueError("no hash")


try:
    {(Boom(), 1): 1}
except ValueError as e:
    print("ValueError", e)


class Unhashable:
    def __eq__(self, other):
        return True


try:
    hash((1, Unhashable()))
except TypeError as e:
    print("TypeError", e)

# Plain tuples keep their own behaviour.
grid = {(x, y): x * y for x in range(3) for y in range(3)}
print(grid[(2, 2)], (1, 2.0) in grid, {(1, "a"), (1, "a")} == {(1, "a")})
