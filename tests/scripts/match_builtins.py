# The four pattern-matching builtins called directly, and what match
# statements do with their answers where CPython has no such functions.
# expected: written by hand (the builtins are this runtime's own, and a
# capture stays bound after its case fails, unlike CPython)

# __match_seq__(subject, before, after, star)
seq_cases = [
    ("abc", 0, 0, True), (b"ab", 0, 0, True), ({1: 2}, 1, 0, False), ({1, 2}, 0, 0, True), (5, 0, 0, True),
    ((1, 2, 3), 1, 1, True), ([1, 2], 1, 1, True), ([1, 2, 3], 2, 0, False), ([1, 2, 3], 3, 0, False),
    ([], 0, 0, False), ([], 0, 0, True), ([1], 1, 1, True), ([1, 2, 3, 4, 5], 2, 1, 1),
    ([1, 2, 3], 0, 0, True), ([1, 2, 3], True, False, 0), ([1, 2], "2", None, False),
    ([1, 2], -1, 3, True), ([1, 2], 0, -1, True), ([1, 2], 2**40, 0, True),
]
for subject, before, after, star in seq_cases:
    print("seq", repr(subject), before, after, star, "->", __match_seq__(subject, before, after, star))
r = [1, 2]
got = __match_seq__(r, 2, 0, False)
print(got, got is r, __match_seq__(r, 0, 0, True)[0] is r)

# __match_map__(subject, keys)
map_cases = [({"a": 1, "b": 2}, ("b",)), ({"a": 1, "b": 2}, ("c",)), ({"a": 1}, ()), ([1], ()),
             ({"a": 1, "b": 2}, ("b", "a")), ({1: "one"}, (1.0,)), ({1: "one"}, [True]), ("ab", ()),
             ({(1, 2): "t"}, ((1, 2),))]
for subject, keys in map_cases:
    print("map", repr(subject), keys, "->", __match_map__(subject, keys))
try:
    __match_map__({}, ([],))
except TypeError:
    print("TypeError from the unhashable key passes through")

# __match_map_rest__(subject, keys)
print(__match_map_rest__({"a": 1, "b": 2, 1: 3}, ("a", 1.0)))
print(__match_map_rest__({"a": 1}, ()), __match_map_rest__({}, ("x",)), __match_map_rest__({"a": 1}, ["a", "b"]))
src = {"k": 1}
rest = __match_map_rest__(src, ())
print(rest, rest is src)

# __match_class__(subject, cls, count, names)
e = ValueError("v")
print(__match_class__(5, int, 1, ()), __match_class__(5, str, 1, ()), __match_class__(True, int, 1, ()))
print(__match_class__(e, ValueError, 1, ())[0] is e, __match_class__(e, Exception, 0, ("args",)))
print(__match_class__(e, KeyError, 1, ()), __match_class__(e, ValueError, 0, ("missing",)))
print(__match_class__("s", object, 0, ()), __match_class__(None, object, 0, ()))
for args in [(5, 3, 0, ()), (5, int, 2, ()), (5, object, 1, ()), ("x", str, 3, ())]:
    try:
        __match_class__(*args)
    except TypeError as exc:
        print("TypeError:", exc)

# Argument counts.
for f, args in [(__match_seq__, (1, 2, 3)), (__match_map__, (1,)), (__match_map_rest__, (1, 2, 3)),
                (__match_class__, ())]:
    try:
        f(*args)
    except TypeError as exc:
        print("TypeError:", exc)

# A capture stays bound when a later sub-pattern of its case fails.
match [5, 1]:
    case [a, 0]:
        print("not reached")
    case _:
        print("a stays bound:", a)
match (1, 2):
    case (x, 9) | (x, 8):
        print("not reached")
    case _:
        print("x from a failed alternative:", x)

# The module's own binding of a matching function replaces the builtin.
def __match_seq__(subject, before, after, star):
    return ["replaced"]


match 12345:
    case [only]:
        print("sequence pattern answered by the module's function:", only)
