# t-strings build Template and Interpolation objects: the static strings
# (always one more than the fields), each field's value, its expression
# text with surrounding blanks removed, its conversion and its spec (nested
# fields already formatted into it). Nothing is formatted here.
# expected: written by hand (t-strings are newer than the CPython that makes
# the other expected outputs)

x = 5
w = 6
name = "é"
items = [1, "a"]
print(t"")
print(t"plain")
print(t"{x}")
print(t"a{x}b{ x !r}c")
print(t"{x}{x}")
print(t"{x:>{w}}|{x:{w}.{w}f}|{x!s:}")
print(t"{name!a}{items!r:^9}")
print(t"{x + 1 = }")
print(t"{x=:>4}")
print(t"{items[1]}{ {1: 2}[1] }")
print(t"{{literal}}{x}")
print(t"{t'{x}'}")
print(repr(t"{x}"))
print([t"{w}"])
print(f"{t'{x}'!r}")
