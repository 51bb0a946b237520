# Slice assignment and slice deletion on a bytearray: bytes-like and
# iterable values, growing and shrinking, extended slices of the right and
# the wrong length (and the empty value that deletes one), the bytearray
# itself as the value, and the errors for values that are not bytes.

def attempt(f):
    try:
        return f()
    except (TypeError, ValueError, IndexError) as e:
        return f"{type(e).__name__}: {e}"


def store(ba, k, v):
    ba[k] = v
    return ba


def delete(ba, k):
    del ba[k]
    return ba


def gen():
    yield 65
    yield 66


class Idx:
    def __index__(self):
        return 67


class Iterable:
    def __iter__(self):
        return iter([1, 2, 3])


values = [b"XY", bytearray(b"Q"), b"", [1, 2, 3], (), (255, 0), range(3), iter([7, 8]), gen(), {9: 1},
          [True, False], [Idx()], Iterable(), "ab", 5, 5.0, True, None, object(), Idx(), [256], [-1],
          [1, "a"], [1.0], [None]]
slices = [slice(1, 3), slice(None), slice(4, 1), slice(-2, None), slice(10, 20), slice(None, None, 2),
          slice(None, None, -2), slice(1, 5, 3), slice(5, 0, -2), slice(3, 3, 2)]
for v in values:
    name = "iterator" if type(v) is type(iter([])) else type(v).__name__
    print(name, [attempt(lambda: store(bytearray(b"abcdef"), k, v)) for k in slices])

for k in slices + [slice(-100, 100), slice(None, None, -1), slice(2, None, 100)]:
    print("del", k, attempt(lambda: delete(bytearray(b"abcdef"), k)))

ba = bytearray(b"abc")
ba[1:] = ba
print(ba)
ba = bytearray(b"abcd")
ba[::-1] = ba
print(ba)
ba = bytearray(b"abcd")
ba[:0] = ba[2:]
print(ba, len(ba))
ba = bytearray(b"hello world")
ba[0:5] = b"HELLO, THE"
ba[-5:] = bytearray()
print(ba, ba[2:8], ba[::3])
same = bytearray(b"abcdef")
alias = same
same[2:4] = b"zzzzz"
print(alias is same, alias)
print(attempt(lambda: store(bytearray(b"ab"), slice(None, None, 0), b"")))
print(attempt(lambda: store(bytearray(b"ab"), "x", b"")), attempt(lambda: store(bytearray(b"ab"), 1.5, b"")))
print(attempt(lambda: store(bytearray(b"ab"), slice(Idx(), None), b"!")), attempt(lambda: delete(bytearray(b"abcdef"), slice(None, Idx()))))
print(attempt(lambda: store(bytes(b"ab"), slice(1, 2), b"x")))
