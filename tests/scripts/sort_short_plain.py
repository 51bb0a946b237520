# Short lists of plain items (numbers or strs) sorted without a key: the
# order and tie order of a stable sort by `<`, reversed too, on both sides
# of the short-list bound; sort() in place, sorted() on a copy.
def reference(items, reverse=False):
    # Insertion sort by `<` alone: a later item moves before an earlier one
    # only when strictly less (strictly greater when reversed).
    out = []
    for x in items:
        i = len(out)
        while i > 0 and ((out[i - 1] < x) if reverse else (x < out[i - 1])):
            i -= 1
        out.insert(i, x)
    return out


def lcg(n, seed, mod):
    out, x = [], seed
    for _ in range(n):
        x = (x * 1103515245 + 12345) % 2147483648
        out.append(x % mod)
    return out


def same(a, b):
    return len(a) == len(b) and all(x is y for x, y in zip(a, b))


cases = {
    "empty": [],
    "one": [3],
    "ints": [5, -2, 7, 0, -2, 2 ** 31 - 1, -(2 ** 31), 3],
    "ties int float": [1.0, 1, 2, 1, 2.0, 0.5, 1.0, -0.0, 0, 0.0],
    "floats": [2.5, -1e300, 1e300, float("inf"), float("-inf"), 0.1, -0.0],
    "strs": ["b", "a", "", "ab", "é", "z", "\u4e2d", "\U0001f600", "é", "aa", "A", ""],
    "long prefixes": ["abcdefghij", "abcdefgh", "abcdefghi", "abcdefgh", "abcdefg", "abcdefghia"],
    "letters": list("anagram"),
}
for n in (15, 16, 17):
    cases["ints %d" % n] = lcg(n, n, 9)
    cases["mixed %d" % n] = [x if x % 3 else x + 0.0 for x in lcg(n, n + 1, 5)]
    cases["strs %d" % n] = ["xy"[x % 2] * (x % 3) for x in lcg(n, n + 2, 6)]

for label, items in cases.items():
    for rev in (False, True):
        want = reference(items, rev)
        got = sorted(items, reverse=rev)
        copy = list(items)
        back = copy.sort(reverse=rev)
        ok = same(got, want) and same(copy, want) and back is None
        print(label, "reversed" if rev else "forward", "ok" if ok else "MISMATCH %r %r" % (got, want))

print(sorted([1.0, 1, -0.0, 0, 0.0]), sorted([1.0, 1, -0.0, 0, 0.0], reverse=True))
print("".join(sorted("anagrams")), sorted(["b", "", "a"], reverse=True))

# The input of sorted() is left as it was; sort() keeps the list object.
src = [3, 1, 2]
r = sorted(src)
print(src, r, r is not src)
lst = [3, 1, 2]
alias = lst
lst.sort()
print(alias is lst, alias)

# Not plain: the general sort decides, and raises for unorderable pairs.
print(sorted([True, 0, 1.5, False]), sorted([2 ** 40, 1, -(2 ** 40)]))
for bad in (["a", 1], [1, None], [(1,), 1]):
    try:
        sorted(bad)
    except TypeError as e:
        print("TypeError:", e)
