# Class and mapping patterns on user classes where this runtime has its own
# rules: a class with keys and __getitem__ is a mapping (no abc
# registration) and never a sequence, even with __len__; attribute
# reads that raise mean no match, and a class derived from a built-in
# exception class matches one positional sub-pattern against the subject.
# expected: written by hand (CPython needs collections.abc registration,
# lets non-AttributeError exceptions out of class patterns, and matches the
# subject itself only for a fixed list of built-in types)


class Mapping:
    def __init__(self, d):
        self.d = d

    def keys(self):
        return self.d.keys()

    def __getitem__(self, k):
        return self.d[k]

    def __contains__(self, k):
        return k in self.d

    def __len__(self):
        return len(self.d)


class Prop:
    __match_args__ = ("good", "bad")

    @property
    def good(self):
        return "g"

    @property
    def bad(self):
        raise ValueError("raised while matching")


class NotStrArgs:
    __match_args__ = (1,)


class MyError(ValueError):
    pass


def kind(x):
    match x:
        case {"k": v}:
            return f"mapping with k={v}"
        case [a, b]:
            return f"sequence of two: {a} {b}"
        case [a, *rest]:
            return f"sequence from {a} with {len(rest)} more"
        case Prop(g, b):
            return "not reached: bad raises"
        case Prop(good=g):
            return f"prop good={g}"
        case MyError(e):
            return f"my error, the subject itself: {e is x}"
        case NotStrArgs(n):
            return "not reached"
        case _:
            return "no pattern"


for x in [Mapping({"k": 5}), Mapping({"j": 1}), Prop(), MyError("m"), NotStrArgs()]:
    print(kind(x))
print(__match_seq__(Mapping({0: 1}), 1, 0, False), __match_map__(Mapping({"a": 1}), ("a",)))
