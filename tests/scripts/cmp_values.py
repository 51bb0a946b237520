# Comparisons: every operator over tables of built-in values, chains,
# NaN, containers compared item by item, set subset orders, and the
# unorderable-type errors.

def attempt(f):
    try:
        return repr(f())
    except TypeError as e:
        return f"TypeError: {e}"

INF = 1e300 * 1e300
NAN = INF - INF
MAX = 9223372036854775807

def table(values):
    for a in values:
        row = ""
        for b in values:
            r = attempt(lambda: (a < b, a <= b, a == b, a != b, a > b, a >= b))
            if r[0] == "(":
                r = ""
                for x in (a < b, a <= b, a == b, a != b, a > b, a >= b):
                    r += "T" if x else "f"
            row += " " + r
        print(repr(a), row)

table((-1, 0, 1, 1.0, 1.5, True, False, 2**40, 2**53, 2.0**53, 2**53 + 2, MAX, INF, -INF, NAN, -0.0))
table(("", "a", "b", "Z", "ab", "abc", "é", "日", "a\x00"))
table((b"", b"a", b"b", b"ab", b"\xff"))
table(([], [1], [1, 2], [1, 3], [2], [1, 0], [1, 2.0]))
table(((), (1,), (1, 2), (1, 3), (0, 5), (1, "a")))

# Sets order by inclusion.
empty = {0} - {0}
table((empty, {1}, {2}, {1, 2}, {1, 2, 3}))

# Equality of other containers and values.
print({1: [1]} == {1: [1]}, {1: 1} == {1: 2}, {1: 1} == {1: 1, 2: 2}, {1: 1, 2: 2} == {2: 2, 1: 1})
print({1: 1} != {1: 1.0}, {"a": (1, [2])} == {"a": (1, [2])}, {} == {}, {} == [])
print([1] == (1,), (1,) == [1], [] == (), "1" == 1, b"a" == "a", None == 0, None == None)
print([NAN] == [NAN], (NAN,) == (NAN,), NAN in [NAN], [1, NAN] < [2, NAN], NAN == NAN, NAN != NAN)
n = NAN
print([n] == [n], n is n, n == n)
print(1 == 1.0, True == 1, False == 0, 2**53 + 2 == 2.0**53, 0.1 + 0.2 == 0.3, -0.0 == 0.0)
print([[1, [2]], 3] == [[1, [2]], 3], [[1, [2]], 3] < [[1, [3]], 0], ((1, 2), 3) > ((1, 1), 9))

# Chains evaluate pairwise and stop at the first false link.
x = 5
print(1 < x < 10, 1 < x > 10, 1 < 2 < 3 < 4 < 5, 1 < 3 < 2 < 4, x == 5 == 5.0, 3 > 2 > 1 >= 1)
print(1 < 2 == 2 < 3, "a" < "b" < "c", [1] < [2] <= [2], 1 == 1 != 2, 0 <= x <= 5 < 6)

calls = []

def seen(v):
    calls[len(calls):] = [v]
    return v

print(seen(1) < seen(0) < seen(2), calls)
print(seen(1) < seen(3) < seen(2), calls)

# Orderings between unorderable types raise.
for label, f in (
    ("None<0", lambda: None < 0), ("0<None", lambda: 0 < None), ("'a'<1", lambda: "a" < 1),
    ("'a'<b'a'", lambda: "a" < b"a"), ("[1]<['a']", lambda: [1] < ["a"]),
    ("(1,)<[1]", lambda: (1,) < [1]), ("{1}<[1]", lambda: {1} < [1]), ("{}<{}", lambda: {} < {}),
    ("[1]>=(1,)", lambda: [1] >= (1,)), ("1<'1'<2", lambda: 1 < "1" < 2), ("None>=None", lambda: None >= None),
    ("[None]<[None]", lambda: [None] < [None]), ("[None]<[1]", lambda: [None] < [1]),
    ("{1:2}<={1:2}", lambda: {1: 2} <= {1: 2}), ("1.5>'x'", lambda: 1.5 > "x"),
):
    print(label, attempt(f))
