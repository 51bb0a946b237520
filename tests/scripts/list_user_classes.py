# List methods, sorting and the ordering builtins with user classes: user
# comparisons that change the list, __eq__ and __bool__ raising,
# __reversed__ and callable instances.
# expected: written by hand (a list changed during its sort is overwritten by
# the sorted items instead of raising ValueError; scans of remove, index and
# count run over a copy; this runtime's own argument-error texts)
log = []

class Noisy:
    def __init__(self, v, victim=None):
        self.v = v
        self.victim = victim
    def __lt__(self, other):
        log.append(("lt", self.v, other.v))
        if self.victim is not None:
            self.victim.clear()
            self.victim.append("junk")
        return self.v < other.v
    def __repr__(self):
        return f"N{self.v}"

class Eq:
    def __init__(self, v, victim=None):
        self.v = v
        self.victim = victim
    def __eq__(self, other):
        if self.victim is not None:
            self.victim.clear()
        return self.v == other.v
    def __repr__(self):
        return f"E{self.v}"

class BadBool:
    def __bool__(self):
        raise KeyError("bool")

class Rev:
    def __reversed__(self):
        return iter(["r", "e", "v"])

def attempt(f):
    try:
        print("ok", f())
    except Exception as e:
        print(type(e).__name__ + ":", e)

# A comparison that empties the list being sorted: the result is still the
# sorted snapshot, for insertion-sorted and merge-sorted lengths.
for n in (3, 13, 30):
    target = []
    i = 0
    while i < n:
        target.append(Noisy((i * 7) % n, victim=target if i == 1 else None))
        i += 1
    target.sort()
    print(n, len(target), [x.v for x in target][:8], [x.v for x in target][-3:])
log.clear()
pair = [Noisy(1), Noisy(1)]
first = pair[0]
pair.sort()
print(pair[0] is first, log)
pair.sort(reverse=True)
print(pair[0] is first, log)

# reverse is read before anything else; a failing truth test of < leaves
# the list as it was.
log.clear()
keep = [Noisy(2), Noisy(1)]
attempt(lambda: keep.sort(reverse=BadBool()))
attempt(lambda: sorted(keep, reverse=BadBool()))
print(keep, log)
class BadLt:
    def __init__(self, v):
        self.v = v
    def __lt__(self, other):
        return BadBool()
    def __repr__(self):
        return f"B{self.v}"
bad = [BadLt(1), BadLt(2), BadLt(3)]
attempt(lambda: bad.sort())
print(bad)

# Scans run over a copy of the items; writes re-read the list.
victim = []
victim.extend([Eq(1, victim), Eq(2), Eq(3)])
attempt(lambda: victim.remove(Eq(3)))
print(victim)
victim = [Eq(1), Eq(2)]
victim.insert(0, Eq(0, victim))
attempt(lambda: victim.count(Eq(2)))
print(victim)
victim = [Eq(5, None), Eq(6)]
victim[0].victim = victim
attempt(lambda: victim.index(Eq(6)))
print(victim)
class Boom:
    def __eq__(self, other):
        raise KeyError("eq")
attempt(lambda: [1, 2].count(Boom()))
attempt(lambda: [1, 2].index(Boom()))
attempt(lambda: [1].remove(Boom()))
b = Boom()
print([b].count(b), [b].index(b))

# Ordering builtins with user objects.
log.clear()
print(max([Noisy(1), Noisy(3), Noisy(2)]), min([Noisy(1), Noisy(0)]), log)
attempt(lambda: max([BadLt(1), BadLt(2)], key=lambda b: Noisy(b.v)))
class Acc:
    def __init__(self, v):
        self.v = v
    def __add__(self, other):
        return Acc(self.v + other.v)
    def __radd__(self, other):
        return Acc(other + self.v)
print(sum([Acc(1), Acc(2), Acc(3)]).v, sum([Acc(1)], 10).v)
print([v for v in reversed(Rev())], [v for v in reversed((Noisy(4), Noisy(5)))])
class Square:
    def __call__(self, x):
        return x * x
print([v for v in map(Square(), [1, 2, 3])], [v for v in filter(Square(), [0, 1, 2])])
attempt(lambda: round(Noisy(2)))
attempt(lambda: chr(Noisy(2)))
class Absy:
    def __abs__(self):
        return 1
attempt(lambda: abs(Absy()))
attempt(lambda: pow(Noisy(2), 10, 1000))
attempt(lambda: any([BadBool()]))
attempt(lambda: all([1, BadBool()]))
attempt(lambda: [v for v in filter(None, [BadBool()])])
attempt(lambda: [v for v in iter(lambda: Boom(), 0)])
