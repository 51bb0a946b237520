# Tuple displays of constants (numbers, negated numbers, strs, bools, None
# and nested tuples of those) give the same values and types as a built
# tuple, at each evaluation, and a display holding anything else is built
# anew.

def constants():
    return (1, -2, +3, 3.5, -0.0, -1e300, "s", "a str longer than the forty bytes kept inline in a slot", None, True, False, (), ((1, -1), ("a",)),
            -9223372036854775807, 4611686018427387904, 2147483648, -2147483649)


def built(x):
    return (x, 1), (1, [2]), (1, {3}), (-x,), (*[1],), (1, -x), (1, (2, x))


c = constants()
print(c)
print([type(v).__name__ for v in c])
b = built(7)
print(b, any(x is y for x, y in zip(b, built(7))))

# As keys and members, hashed like any equal tuple.
grid = {(0, 1): "n", (1, 0): "e", (0, -1): "s", (-1, 0): "w"}
print([grid[d] for d in ((0, 1), (1, 0), (0, -1), (-1, 0))], hash((1, -2)) == hash(tuple([1, -2])))
print(3 in (1, 2, 3), "b" in ("a", "b"), (1, 2) in ((1, 2), (3, 4)), -0.0 in (0,))


def neighbours(x, y):
    out = []
    for dx, dy in ((1, 0), (0, 1), (-1, 0), (0, -1)):
        for k in (-1, 1):
            out.append((x + dx * k, y + dy * k))
    return out


print(neighbours(5, -5))
t = (1, 2)
try:
    t[0] = 5
except TypeError:
    print("immutable", t, constants()[:3])
