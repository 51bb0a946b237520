# Sorts whose keys are all small ints, numbers or strs: the order `<` gives,
# stable for equal keys (reverse too), next to mixes that are not plain
# (bools, ints past 32 bits, tuples, a NaN); key functions that raise or
# sort again inside.
def lcg(n, seed, mod):
    out, x = [], seed
    for _ in range(n):
        x = (x * 1103515245 + 12345) % 2147483648
        out.append(x % mod)
    return out


def positions(items, key, reverse=False):
    return [i for i, _ in sorted(enumerate(items), key=lambda p: key(p[1]), reverse=reverse)]


for n in (2, 5, 13, 40):
    v = lcg(n, n, 7)
    print(n, positions(v, lambda x: x), positions(v, lambda x: x, True))
    print(n, positions(v, lambda x: -x * 0.5), positions(v, lambda x: x if x % 2 else x + 0.0, True))
    print(n, positions(v, lambda x: "ab"[x % 2] * (x % 3)), positions(v, lambda x: chr(0x41 + x * 40), True))

# Numbers at the edges of the small range and past it; 1 and 1.0 and True
# are equal and keep their order.
edge = [2 ** 31 - 1, -(2 ** 31), 0, -1, 2 ** 40, -(2 ** 40), 1, 1.0, True, 0.5, -0.0, 0.0, 2 ** 31, -2.5]
print(sorted(edge), sorted(edge, reverse=True))
print(sorted(edge[:4] + [1.0, 1, -0.0, 0]), sorted([1e300, -1e300, 3, float("inf"), float("-inf"), 2]))
print(sorted([True, False, 1, 0]), sorted([3, 2.5, 2]), sorted([2, 2.0, 2], reverse=True))
nan = float("nan")
print(len(sorted([nan, 1, 0, nan])), sorted([nan])[0] != sorted([nan])[0])

# Strs in code point order: past ASCII, past the BMP, prefixes, empties.
words = ["b", "a", "", "ab", "é", "z", "\u4e2d", "\U0001f600", "é", "aa", "A", "Z", ""]
print(sorted(words), sorted(words, reverse=True))
print(positions(words, lambda w: w), sorted(words, key=str.lower), sorted(words, key=len))
print([sorted(x) for x in (["b", "a"], [(1, "b"), (1, "a")])])
for bad in (["b", 1], [1, "b"], [1.5, "x"], ["x", None]):
    try:
        sorted(bad)
    except TypeError as e:
        print("TypeError:", e)

# min and max with key= agree with sorted.
v = lcg(30, 5, 1000)
print(min(v, key=lambda x: -x), max(v, key=lambda x: x % 10), sorted(v, key=lambda x: x % 10)[-1])


# A key function that raises: the error comes out of sorted and the list is
# left as it was.
def boom(x):
    if x == 3:
        raise ValueError("no threes")
    return x


data = [5, 3, 1]
for thunk in (lambda: sorted(data, key=boom), lambda: data.sort(key=boom)):
    try:
        thunk()
    except ValueError as e:
        print("ValueError:", e, data)


# A key function that sorts again inside, and one sorting by sorted keys.
def inner(x):
    return sorted([x, -x, 0])[0]


print(sorted([3, -1, 2, -5], key=inner), sorted(["ba", "ab", "ca"], key=lambda s: "".join(sorted(s))))
print(sorted([[3, 1], [2], [1, 1]], key=sorted), sorted([(2, "b"), (1, "z"), (2, "a")], key=lambda t: t))

# Tuple keys: items of one kind per position, mixed ints and floats, strs,
# reverse keeping equal tuples in order; and mixes that take the full
# comparison (lengths differ, a position of both kinds, a NaN, a bool).
recs = [(d, a, nm) for d, a, nm in zip(lcg(40, 1, 3), lcg(40, 2, 4), lcg(40, 3, 5))]
print(positions(recs, lambda r: ("xyz"[r[0]], -r[1], r[2] * 0.5)))
print(positions(recs, lambda r: ("xyz"[r[0]], r[1]), True), positions(recs, lambda r: (r[0],)))
print(positions(recs, lambda r: (r[0], 1.0) if r[1] else (r[0], 1)))
for mix in ([(1, 2), (1,), (0, 5)], [(1, "a"), (0, 2)], [(2, nan), (1, 0.5)], [(True, 1), (0, 2)],
            [(1, 2 ** 40), (1, -(2 ** 40))], [("b", 1), ("a", 2), ("b", 0)]):
    print(sorted(mix), sorted(mix, reverse=True))
try:
    sorted([(1, "a"), (1, 2)])
except TypeError as e:
    print("TypeError:", e)

# Strs around 8 bytes: NULs inside, shared 8-byte beginnings, a character
# of two bytes across the boundary; alone, as tuple items, and equal ones
# keeping their order.
near = ["abcdefgh", "a\0", "a", "abcdefghi", "abcdefgh\0", "\0", "", "abcdefg\u00e9", "abcdefgz", "a\0\0",
        "abcdefgh", "abcdefghi", "abcdefgé", "zzzzzzzzzzzz", "zzzzzzzzzzzy"]
print([ascii(w) for w in sorted(near)], positions(near, lambda w: w), positions(near, lambda w: w, True))
print(positions(near, lambda w: (w[:1], w)), positions(near, lambda w: (len(w) % 3, w), True))
print(sorted(near) == sorted(near, key=lambda w: [ord(c) for c in w]))
