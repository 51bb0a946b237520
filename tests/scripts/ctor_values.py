# Calls of the built-in value classes with the argument forms where this
# runtime agrees with CPython.


def show(f, *args, **kw):
    try:
        print(repr(f(*args, **kw)))
    except ValueError as e:
        print("ValueError:", e)
    except TypeError as e:
        print("TypeError:", e)


show(bool)
for x in [0, 1, -1, 0.0, 0.5, "", "x", [], [0], (), {}, {1: 2}, None, b"", b"\x00"]:
    show(bool, x)

show(str)
show(str, 42)
show(str, -0.0)
show(str, [1, "a"])
show(str, b"ab")
show(str, b"caf\xc3\xa9", "utf-8")
show(str, bytearray(b"xyz"), "utf-8", "strict")
show(str, b"caf\xc3\xa9", encoding="utf-8")

for f in (bytes, bytearray):
    show(f)
    show(f, 3)
    show(f, 0)
    show(f, True)
    show(f, b"ab")
    show(f, bytearray(b"cd"))
    show(f, [0, 65, 255])
    show(f, (104, 105))
    show(f, range(97, 100))
    show(f, "h\u00e9", "utf-8")
    show(f, "abc")
show(bytes, [256])
show(bytes, [-1])

show(list)
show(list, (1, 2))
show(list, {"k": 1, "j": 2})
show(list, range(5, 0, -2))
show(tuple)
show(tuple, [1, [2]])
show(list, 5)
show(tuple, None)

show(dict)
show(dict, a=1, b=2)
show(dict, {1: 2, 3: 4})
show(dict, {1: "x"}, a=2)
show(dict, {"a": 1}, a=2)
show(dict, [(1, 2), [3, 4]])
show(dict, [[1, 2], (3, 4)])
show(dict, [(1, 2), (1, 3)])
show(dict, ())
show(dict, 5)

show(set)
show(set, [1, 2, 1, 3, 2])
show(set, (1, 2))
show(set, range(4))
show(set, {5: "a", 6: "b"})
show(frozenset)
show(frozenset, [1, 2, 2])
show(frozenset, frozenset([7]))
show(set, 5)
print(len(set(["a", "b", "c", "a"])), "b" in frozenset(["a", "b"]), "z" in set(["a"]))
print(set([1, 1.0, True]), frozenset([0, False, 0.0]))

show(range, 5)
show(range, 1, 5)
show(range, 10, 0, -3)
show(range, 1, 2, 0)
show(range, True)
print(list(range(-3)), list(range(1, 7, 2)), list(range(5, 1, -1)), len(range(0, 10, 3)))
big = range(-9223372036854775807 - 1, 9223372036854775807)
print(big[0], big[1])
try:
    len(big)
except OverflowError as e:
    print("OverflowError:", e)
print(len(range(0, 9223372036854775807, 3)), len(range(9223372036854775807, -9223372036854775807, -9223372036854775807)))

show(slice, 3)
show(slice, 1, 5)
show(slice, 1, 9, 2)
show(slice, "a", None, [1])
print([0, 1, 2, 3, 4][slice(1, None, 2)], [0, 1, 2, 3][slice(2)], "abcdef"[slice(-1, 0, -2)])
