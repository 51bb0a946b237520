# Slices read and assigned where source and target share items: ranges
# reversed in place (y[i:j] = y[j-1:i-1:-1] and its neighbours that only
# look alike), a list assigned to a slice of itself, huge and negative
# steps, empty and out-of-range selections, bounds whose __index__ changes
# the list, a sequence whose __getitem__ changes it, and tuple and str
# slices.

def reversed_range(xs, i, j, c, d):
    xs[i:j] = xs[c:d:-1]
    return xs


def indices(a, b, step, n):
    lo, hi = (-1, n - 1) if step < 0 else (0, n)

    def bound(v, dflt):
        if v is None:
            return dflt
        v = v + n if v < 0 else v
        return min(max(v, lo), hi)

    return bound(a, hi if step < 0 else lo), bound(b, lo if step < 0 else hi), step


def reference(xs, i, j, c, d):
    picked = [xs[k] for k in range(*indices(c, d, -1, len(xs)))]
    out = list(xs)
    lo, hi, _ = indices(i, j, 1, len(out))
    hi = max(lo, hi)
    return out[:lo] + picked + out[hi:]


checked = differ = 0
for n in (0, 1, 3, 8):
    base = [chr(97 + k) for k in range(n)]
    spots = [None] + sorted({0, 1, n // 2, n, -1, -n - 1})
    for i in spots:
        for j in spots:
            for c in spots:
                for d in spots:
                    got = reversed_range(list(base), i, j, c, d)
                    want = reference(base, i, j, c, d)
                    checked += 1
                    if got != want:
                        differ += 1
                        print("differs", n, i, j, c, d, got, want)
print("reversed ranges", checked, differ)


def mirror(xs, i, j):
    # The exact mirror of the target: reversed where it lies.
    xs[i:j] = xs[j - 1:i - 1 if i else None:-1]
    return xs


print([mirror(list(range(6)), i, j) for i, j in ((0, 6), (1, 4), (2, 3), (3, 3), (0, 1), (4, 6))])


def whole_self(xs, a, b):
    xs[a:b] = xs
    return xs


for a, b in ((None, None), (0, 0), (1, 2), (2, None), (-1, None), (5, 1), (None, -2), (10, 20)):
    print("self", a, b, whole_self([1, 2, 3, 4], a, b))

ys = [1, 2, 3, 4, 5, 6]
ys[::2] = ys[1::2]
print(ys)
ys = [1, 2, 3, 4, 5, 6]
ys[::-2] = ys[::2]
print(ys)
ys = [1, 2, 3]
ys[:] = ys[::-1] + ys
print(ys)
ys = [1, 2, 3]
ys[1:1] = ys
print(ys)
ys = [1, 2, 3, 4]
ys[3:0:-1] = ys[:3]
print(ys)

big = 2 ** 62
seq = list(range(10))
for st in (big, -big, 2 ** 31, -(2 ** 31), 2 ** 31 - 1, 9, 10, 11, -9, -10, -11):
    print("step", st, seq[::st], seq[3::st], seq[-1:-100:st], tuple(seq)[2::st], "abcdefghij"[1::st])
for a, b in ((5, 2), (-100, 100), (100, 200), (-3, -100), (None, -11), (-11, None), (big, -big), (-big, big)):
    print("bounds", a, b, seq[a:b], seq[a:b:-1], tuple(seq)[a:b], "0123456789"[a:b], "0123456789"[a:b:-2])


def attempt(f):
    try:
        return f()
    except (ValueError, TypeError) as e:
        return f"{type(e).__name__}: {e}"


def set_ext(xs, v):
    xs[::big] = v
    return xs


print(attempt(lambda: set_ext([1, 2, 3], [9])), attempt(lambda: set_ext([1, 2, 3], [])),
      attempt(lambda: set_ext([], [])), attempt(lambda: set_ext([1], (7, 8))))


class Shrinking:
    # A sequence whose every read drops its last item before slicing.
    def __init__(self, items):
        self.items = list(items)

    def __len__(self):
        return len(self.items)

    def __getitem__(self, k):
        if len(self.items) > 1:
            self.items.pop()
        return self.items[k]


s = Shrinking(range(8))
print(s[2:6], s[::-1], s[-3:], s[1:100:2], s.items)
print(list(s), s.items, [v for v in Shrinking(range(5))])
t = Shrinking(range(6))
t.items[0:2] = t[1:5]
print(t.items, t[:], t[5:1:-1])


class Growing:
    def __init__(self, xs):
        self.xs = xs

    def __index__(self):
        self.xs.extend([0] * 3)
        return 2


xs = [1, 2, 3, 4]
print(xs[Growing(xs):], len(xs))
xs = [1, 2, 3, 4]
print(xs[:Growing(xs)], len(xs))
xs = [1, 2, 3, 4]
xs[Growing(xs):] = [9]
print(xs)
xs = [1, 2, 3, 4]
del xs[Growing(xs)::2]
print(xs)

# Slices consumed at once: iterated, summed, joined, concatenated.
ws = list(range(12))
print([v for v in ws[3:]], sum(ws[2:7]), ws[:4] + ws[5:], ws[::-3] + ws[:0], tuple(ws[8:]) + tuple(ws[:2]))
word = "permutation"
print(word[1:] + word[:1], word[::-1][:3], "".join(word[k:k + 2] for k in range(0, len(word), 3)))
tp = tuple(range(7))
print(tp[1:4], tp[::-1], tp[5:1:-2], tp[1:1], tp[-2:], tp[:-5] + tp[4:])
print("é😀ab"[::-1], "é😀ab"[1:3], "é😀ab"[::2], "é😀ab"[-1:-4:-2])
