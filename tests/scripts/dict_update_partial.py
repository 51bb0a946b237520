# dict.update stops at the first pair it cannot store and keeps the pairs
# stored before it, whatever the sizes of the dict and of the source (a new
# table sized for the source and a table that must grow on the way); the
# dict stays usable: every kept key is found, and more keys go in.


class Boom(Exception):
    pass


class BadHash:
    def __hash__(self):
        raise Boom("hash")


class BadEq:
    """Equal hashes for every instance; comparing with the instance tagged
    `bad` raises."""

    def __init__(self, tag, bad=False):
        self.tag, self.bad = tag, bad

    def __hash__(self):
        return 17

    def __eq__(self, other):
        if self.bad or getattr(other, "bad", False):
            raise Boom("eq")
        return self is other


def spoilers():
    yield "list", lambda i: [i]
    yield "__hash__ raises", lambda i: BadHash()


def as_list(pairs):
    return pairs


def as_gen(pairs):
    return (p for p in pairs)


def as_zip(pairs):
    return zip([k for k, _ in pairs], [v for _, v in pairs])


def check(d, start, pairs, bad):
    ok = all(d[k] == v for k, v in pairs[:bad]) and all(d[k] == v for k, v in start.items())
    d["after"] = 1
    return len(d), ok, list(d)[len(start):len(start) + 3], "after" in d


for n0 in (0, 3, 30):
    for size in (2, 8, 100):
        for bad in sorted({0, 1, size // 2, size - 1}):
            for sname, spoil in spoilers():
                for form in (as_list, as_gen, as_zip):
                    start = {("s", i): i for i in range(n0)}
                    d = dict(start)
                    pairs = [(i, -i) for i in range(size)]
                    pairs[bad] = (spoil(bad), 0)
                    try:
                        d.update(form(pairs))
                        print("no error?")
                    except (TypeError, Boom) as e:
                        err = type(e).__name__
                    print(n0, size, bad, sname, form.__name__, err, *check(d, start, pairs, bad))

print("-- a user __eq__ that raises part-way")
for n0 in (0, 12):
    d = {("s", i): i for i in range(n0)}
    keys = [BadEq("a"), BadEq("b"), BadEq("c", bad=True), BadEq("d")]
    try:
        d.update([(k, k.tag) for k in keys])
    except Boom as e:
        print("Boom", e)
    print(len(d), sorted(v for v in d.values() if isinstance(v, str)))

print("-- dict() of the same pairs raises and leaves nothing behind")
for size in (3, 50):
    pairs = [(i, i) for i in range(size)]
    pairs[-1] = ([], 0)
    try:
        print(dict(pairs))
    except TypeError as e:
        print("TypeError")

print("-- update from a mapping whose keys() gives an unhashable key")
class Mapping:
    def __init__(self, keys):
        self._keys = keys

    def keys(self):
        return self._keys

    def __getitem__(self, k):
        return "v" if isinstance(k, list) else k * 2

for n0 in (0, 20):
    d = {("s", i): i for i in range(n0)}
    try:
        d.update(Mapping([1, 2, [3], 4]))
    except TypeError:
        print("TypeError")
    print(len(d), d.get(1), d.get(2), 4 in d)
