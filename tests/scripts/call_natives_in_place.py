# Cheap built-ins called straight from the loop read their arguments where the
# caller left them. Here script code runs in the middle of such a call
# (__index__, __hash__, __eq__, __lt__, __len__) and recurses through frames
# with many locals, deeper each time, so the value stack grows (and may move)
# under the call; the arguments read afterwards must still be the caller's.
def outcome(thunk):
    try:
        return thunk()
    except Exception as e:
        return type(e).__name__


_names = ["v%d" % i for i in range(4000)]
exec("def wide(n):\n    " + " = ".join(_names) + " = n\n    return wide(n - 1) + v0 - n if n else 0\n")
_level = [0]


def grow():
    # Each call needs about twice the stack of the one before (from past
    # the stack's first room), so each of the first few moves it; few
    # frames, so that collecting at every step stays quick.
    depth = 2 ** _level[0] * 2
    _level[0] = min(_level[0] + 1, 5)
    return wide(depth)


class Idx:
    def __init__(self, i):
        self.i = i

    def __index__(self):
        grow()
        return self.i


class Key:
    def __init__(self, k):
        self.k = k

    def __hash__(self):
        grow()
        return hash(self.k)

    def __eq__(self, other):
        grow()
        return isinstance(other, Key) and self.k == other.k


class Low:
    def __init__(self, v):
        self.v = v

    def __lt__(self, other):
        grow()
        return self.v < other.v

    def __repr__(self):
        return "Low(%d)" % self.v


class Sized:
    def __len__(self):
        grow()
        return 7


d = {"a": 1}
xs = [1, 2, 3]
xs.insert(Idx(1), "in")
print(xs)
print(d.get(Key("b"), "fallback"), d.setdefault(Key("z"), "made"))
print("abcdef".startswith(("x", "cd"), Idx(2), Idx(4)), "abcdef".endswith("cd", 0, Idx(4)))
print(xs.pop(Idx(0)), xs)
d = {Key("a"): 1}
print(d.get(Key("b"), "fallback"), d.get(Key("a"), "unused"), d.get(Key("c")))
print(d.setdefault(Key("z"), "made"), d.setdefault(Key("z"), "again"), len(d))
print("abcdef".startswith("cd", Idx(2)), "abcdef".endswith("ef", Idx(1)))
print(min(Low(3), Low(1)), max(Low(3), Low(5)), len(Sized()))


import math

print(math.sqrt(2.25), math.sqrt(4), math.sqrt(True), math.fabs(-1), outcome(lambda: math.sqrt("x")))

# The common forms and their refusals, which the in-place path must keep.
cases = [
    ("append", lambda: (xs.append(9), xs)[1]),
    ("append none", lambda: list.append(xs)),
    ("append recv", lambda: list.append("s", 1)),
    ("pop empty", lambda: [].pop()),
    ("pop range", lambda: [1].pop(5)),
    ("pop at", lambda: [(q, q.pop(0), q.pop(-1), q.pop(1), q.pop(-2), q) for q in [[1, 2, 3, 4, 5, 6]]][0][1:]),
    ("pop ends", lambda: ([7, 8].pop(-2), [7, 8].pop(1), [7, 8].pop(True), [7].pop(False))),
    ("pop below", lambda: [1, 2].pop(-3)),
    ("pop at end", lambda: [1, 2].pop(2)),
    ("pop big", lambda: [1].pop(2 ** 40)),
    ("pop float", lambda: [1].pop(0.0)),
    ("insert few", lambda: [].insert(0)),
    ("get none", lambda: dict.get({})),
    ("get recv", lambda: dict.get([], 1)),
    ("get unhashable", lambda: {}.get([])),
    ("isalpha", lambda: ("ab".isalpha(), "a1".isalpha(), "".isalpha(), "éa".isalpha())),
    ("isdigit", lambda: ("09".isdigit(), "0x".isdigit(), "".isdigit())),
    ("isspace", lambda: (" \t\n\x0b\x0c\r".isspace(), " a".isspace(), "".isspace())),
    ("isalnum", lambda: ("a1".isalnum(), "a_".isalnum())),
    ("isupper", lambda: ("AB1".isupper(), "Ab".isupper(), "1".isupper())),
    ("islower", lambda: ("ab1".islower(), "aB".islower())),
    ("isalpha recv", lambda: str.isalpha(5)),
    ("isalpha none", lambda: str.isalpha()),
    ("lower upper", lambda: ("AbC".lower(), "aBc".upper(), "ÀB".lower())),
    ("strip", lambda: (" a ".strip(), "xax".strip("x"), "xa".lstrip("x"), "ax".rstrip("x"))),
    ("strip chars", lambda: " a ".strip(5)),
    ("startswith bad", lambda: "a".startswith(5)),
    ("startswith none", lambda: "a".startswith()),
    ("len bad", lambda: len(5)),
    ("abs", lambda: (abs(-3), abs(2.5), abs(-0.0), abs(True))),
    ("abs bad", lambda: abs("x")),
    ("min max", lambda: (min(2, 1), max(2, 1), min(1, 1.0), max("a", "b"))),
    ("min bad", lambda: min(1, "a")),
    ("isinstance", lambda: (isinstance(1, int), isinstance(True, int), isinstance("", (int, str)))),
    ("isinstance bad", lambda: isinstance(1, 2)),
]
for name, thunk in cases:
    print(name, outcome(thunk))


class MyList(list):
    pass


def add_to(seq, x):
    seq.append(x)  # one site, several receiver classes
    return seq


m = MyList()
m.append(1)
add = m.append
add(2)
test = "ab".isalpha
print(m, add_to([], 1), add_to(MyList(), 3), add_to([], 4))
print({"a": 1}.get("a"), test(), str.isalpha("a"), list.pop([5]))
