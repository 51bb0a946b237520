# Match statements end to end: literals, captures, wildcards, or-patterns,
# guards, sequence patterns with stars, mapping patterns with **rest, and
# class patterns over built-in classes.


def describe(x):
    match x:
        case None:
            return "none"
        case True:
            return "true"
        case 0 | 1:
            return f"small {x}"
        case "hi":
            return "greeting"
        case str(s) if len(s) > 3:
            return f"long str {s}"
        case str():
            return "short str"
        case int(n) if n < 0:
            return f"negative {n}"
        case float(f):
            return f"float {f}"
        case []:
            return "empty sequence"
        case [one]:
            return f"one item {one}"
        case [first, *middle, last] if not middle:
            return f"pair {first} {last}"
        case [first, *middle, last]:
            return f"first {first} middle {middle} last {last}"
        case {"kind": "point", "x": px, "y": py}:
            return f"point {px},{py}"
        case {"kind": kind, **rest}:
            return f"kind {kind} rest {rest}"
        case {}:
            return "some mapping"
        case ValueError(args=(msg,)):
            return f"value error {msg}"
        case _:
            return "other"


cases = [None, True, False, 0, 1, "hi", "hello", "yo", -5, 7, 2.5, [], (), [9], (1, 2), [1, 2, 3, 4],
         {"kind": "point", "x": 1, "y": 2}, {"kind": "box", "w": 3, 1: "one"}, {"other": 1}, {},
         ValueError("bad"), ValueError(), b"bytes", {1, 2}, "abc"]
for c in cases:
    print(repr(c), "->", describe(c))

# Star captures and nested patterns.
match [1, [2, 3], {"k": (4, 5)}]:
    case [a, [b, c], {"k": (d, e)}]:
        print("nested", a, b, c, d, e)
match (1, 2, 3, 4, 5):
    case (x, *_, y):
        print("star wildcard", x, y)
match [1, 2]:
    case [*head, tail]:
        print("head", head, "tail", tail)
match {"a": 1, "b": 2, 1: 3}:
    case {"a": _, 1.0: v, **others}:
        print("1.0 matched key 1:", v, others)
match 42:
    case int() | float() as num:
        print("as pattern", num)
match "abc":
    case [*chars]:
        print("str matched a sequence")
    case str() as s:
        print("str is no sequence:", s)
match {"x": 1}:
    case {"x": 1 | 2 as hit}:
        print("or inside mapping", hit)
match 3:
    case 1 | 2:
        print("wrong")
    case 3 | 4 if False:
        print("guard false")
    case n:
        print("fell through to capture", n)

# No case matches: execution continues after the statement.
match 10:
    case 1:
        print("never")
print("after unmatched match")

# Exceptions from matching pass through.
try:
    match 5:
        case len():
            pass
except TypeError:
    print("TypeError for a pattern that is no class")
try:
    match 5:
        case int(1, 2):
            pass
except TypeError as e:
    print("TypeError raised for two positional sub-patterns")
