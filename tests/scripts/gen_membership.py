# x in a generator: items of every kind against the sought value (equal by
# identity, by value across int/float/bool, containers, user __eq__ called
# once per item), the generator left suspended right after the match,
# exceptions from __eq__ and from the generator itself.
log = []


def items(seq):
    for v in seq:
        log.append(("yield", shown(v)))
        got = yield v
        if got is not None:
            log.append(("sent", got))


class Loud:
    def __init__(self, name, equal=False, boom=False):
        self.name = name
        self.equal = equal
        self.boom = boom

    def __eq__(self, other):
        log.append(("eq", self.name))
        if self.boom:
            raise KeyError(self.name)
        return self.equal

    __hash__ = object.__hash__


def shown(v):
    return v.name if isinstance(v, Loud) else v


shared = [1, 2]
cases = [
    ("int found", [5, 6, 7, 8], 7),
    ("int missing", [5, 6, 7], 9),
    ("float equals int", [1.5, 2.0, 3.0], 2),
    ("bool equals int", [0, True, 2], 1),
    ("int equals bool", [3, 1, 2], True),
    ("str found", ["a", "bb", "ccc"], "bb"),
    ("str missing", ["a", "bb"], "b"),
    ("boxed int", [2**40, 2**50], 2**50),
    ("float missing", [0.5, 1.5], 2.5),
    ("same list", [[1], shared, [3]], shared),
    ("equal list", [[1], [1, 2]], [1, 2]),
    ("tuple of strs", [("a", 1), ("b", 2)], ("b", 2)),
    ("None", [0, "", None], None),
    ("loud no", [Loud("p"), Loud("q")], 3),
    ("loud yes", [Loud("p"), Loud("q", equal=True), Loud("r")], 3),
    ("empty", [], 1),
]
for label, seq, x in cases:
    log.clear()
    g = items(seq)
    found = x in g
    print(label, found, log, [shown(v) for v in g])

# After the match the generator waits at that yield: the next value sent
# goes there.
log.clear()
g = items([10, 20, 30, 40])
print(20 in g, g.send("after"), log)

# Errors: from __eq__ (the generator stays suspended at that item), from
# the generator's body, and a StopIteration raised inside it.
log.clear()
g = items([1, Loud("bad", boom=True), 3])
try:
    2 in g
except KeyError as e:
    print("eq raised", repr(e), log, [shown(v) for v in g])


def failing():
    yield 1
    raise ValueError("inside")


try:
    5 in failing()
except ValueError as e:
    print("generator raised", e)


def stops():
    yield 1
    raise StopIteration("early")


try:
    5 in stops()
except RuntimeError as e:
    print(type(e).__name__, e, type(e.__cause__).__name__)

# Nested: the generator looks for items in another generator while it runs.
def outer():
    for n in range(6):
        if n in (m * 2 for m in range(3)):
            yield n


print(list(outer()), 4 in (n * n for n in range(10)), 5 in (n * n for n in range(10)))
