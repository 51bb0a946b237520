# print's separators, ends and conversions; len, repr and ascii.
# expected: written by hand (argument-error texts are this runtime's own)
print("hello", 1, 2.5, [1, "a"], sep="-")
print("no newline", end="!")
print()
print("a", "b", sep=None, end=None)
print(*[1, 2, 3], sep=", ")
print(repr("quote's"), ascii("café ☃"), repr(b"\x00a"))
print(len([1, 2]), len("héllo"), len({1: 2}), len(b"abc"))
print(None, True, False, -0.0, 1e16, 3 // 2, (1, 2), {"k": [None]})
try:
    print(sep=3)
except TypeError as e:
    print("TypeError:", e)
try:
    len(1, 2)
except TypeError as e:
    print("TypeError:", e)
