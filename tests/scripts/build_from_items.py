# list(), tuple(), set() and frozenset() of lists, tuples and generators
# (plain items, items with their own __hash__ and __eq__, unhashable ones,
# a generator that raises or that changes what it reads), and tuple displays
# of constants, which are made once per code and shared by every run.


class Key:
    def __init__(self, v):
        self.v = v

    def __hash__(self):
        return hash(self.v % 3)

    def __eq__(self, other):
        return isinstance(other, Key) and self.v % 3 == other.v % 3

    def __repr__(self):
        return f"Key({self.v})"


class Grows:
    """Equal to nothing; each comparison appends to the list it came from."""

    def __init__(self, into):
        self.into = into

    def __hash__(self):
        return 1

    def __eq__(self, other):
        if len(self.into) < 6:
            self.into.append(Grows(self.into))
        return False


def count(n, mod):
    for i in range(n):
        yield i % mod


def fails_after(n):
    yield from range(n)
    raise ValueError(f"after {n}")


def show(label, s):
    print(label, sorted(s, key=repr), len(s), type(s).__name__)


def copies():
    a = [3, 1, 2]
    t = (3, 1, 2)
    for src in (a, t, [], ()):
        made = [list(src), tuple(src)]
        print(made, list(src) is src, list(src) == list(src))
    b = list(a)
    b.append(9)
    print(a, b, tuple(a), list(t))
    nested = [[1], [2]]
    c = list(nested)
    c[0].append(5)
    print(nested, c, c[0] is nested[0])
    print(list(range(4)), tuple(count(5, 3)), list(x * 2 for x in t), tuple("ab"), list({"k": 1}))
    made = [list(count(3, 3)), list("xy"), list(iter(a)), list(reversed(a)), list({7: 0}), list(range(2))]
    for m in made:
        m.append(0)
    print(made, a, list(map(abs, [-1, 2])) + list(filter(None, [0, 3])))


def sets():
    show("gen ints", set(count(20, 5)))
    show("gen frozen", frozenset(count(7, 7)))
    show("gen empty", set(x for x in ()))
    show("gen mixed", set(x for x in ["a", 1, 2.0, None, (1, 2), "a", 1, True, 1.0, -0.0, 0]))
    show("gen keys", set(Key(i) for i in range(10)))
    show("gen keys and ints", set(k for k in [1, Key(1), 2, Key(4), "x", Key(2)]))
    show("list", set([1, 2, 2, 3]))
    show("tuple", frozenset((4, 4, "4")))
    show("str", set("abca"))
    show("dict", set({"p": 1, "q": 2}))
    show("set", set({5, 6}))
    g = []
    g.append(Grows(g))
    g.append(Grows(g))
    grown = set(g)
    print("grown", len(grown), len(g))
    for bad in (lambda: set(fails_after(3)), lambda: set(x for x in [1, [2]]), lambda: frozenset([[1]]),
                lambda: set(Key(i) if i < 4 else {} for i in range(6))):
        try:
            bad()
        except ValueError as e:
            print("ValueError", e)
        except TypeError:
            print("TypeError")
    it = count(10, 10)
    next(it)
    show("resumed", set(it))
    show("done", set(it))


def leaf():
    return (None, None)


def table():
    return ((1, 0), (-1, 0), (0, 1), (0, -1))


def shapes():
    return [(), (1,), ("a", "b" * 3), (1.5, -0.0, 0.0, -2.5, 2 ** 40, -7, -0, True, False, None),
            (-9223372036854775807, 9223372036854775807, -2147483648, 2147483648),
            ((1, (2, (3,))), "x" * 50, 12345678901234), (1, 2) + (3,)]


def tuples():
    print(leaf(), type(leaf()).__name__)
    print(table(), [dx + dy for dx, dy in table()])
    for t in shapes():
        print(t, len(t), hash(t) == hash(tuple(list(t))))
    k = 4
    mixed = (k, None)
    print(mixed, mixed is (k, None), (k, (1, k)))
    total = 0
    for i in range(1000):
        left, right = leaf()
        if left is None and right is None:
            total += 1
    print(total, 3 in (1, 2, 3), "b" in ("a", "c"), (0.0, -0.0)[1])
    d = {(1, 2): "pair", (): "empty"}
    print(d[(1, 2)], d[()], sorted(d, key=len))


copies()
sets()
tuples()
