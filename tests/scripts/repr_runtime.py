# Reprs where this runtime differs from CPython on purpose: nesting is cut
# at level 21 with "..." (which also ends self-containing containers, with
# no other cycle check), every non-ASCII character is shown as it is in a
# str repr, and modules show their name alone.
# expected: written by hand
import sys

a = [1]
a[0] = a
print(a)
print(repr(a) == repr([a]))
d = {}
d["k"] = d
print(d)
t = [0, (a,)]
print(t)
m = {1: a}
print(m)

def nest(depth, leaf):
    x = leaf
    i = 0
    while i < depth:
        x = [x]
        i += 1
    return x

print(nest(20, 7))
print(nest(21, 7))
print(nest(30, 7))
print(nest(21, []))
print(len(repr(nest(3000, 0))))
pair = [1, 2]
pair[1] = pair
print(pair, [pair, pair])
deep = {}
cur = deep
i = 0
while i < 25:
    cur[i] = {}
    cur = cur[i]
    i += 1
print(deep)

# Characters outside ASCII stay as they are in reprs, printable or not;
# ascii() escapes them all.
for t in ("\x80", "\x9f", "\xa0", "\xad", "\u200b", "\u2028", "\ufeff", "\U0010ffff", "\ud7ff"):
    print(len(repr(t)), ascii(t), ascii(repr(t)))

print(repr(sys), f"{sys}", [sys])
