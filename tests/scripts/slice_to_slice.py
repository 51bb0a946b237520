# A slice of a list or tuple assigned straight to a slice of a list held in
# a local, with bounds from locals, constants and small-int sums: the same
# results as a reference built item by item, for one list on both sides
# (overlapping ranges), two lists, tuples as the source, targets that grow
# and shrink, extended targets of the right and the wrong size, and the
# bounds that must take the ordinary path (big ints, __index__, unbound
# locals).

def indices(s, n):
    step = 1 if s.step is None else s.step
    lo, hi = (-1, n - 1) if step < 0 else (0, n)

    def bound(b, dflt):
        if b is None:
            return dflt
        b = b + n if b < 0 else b
        return min(max(b, lo), hi)

    return bound(s.start, hi if step < 0 else lo), bound(s.stop, lo if step < 0 else hi), step


def reference(target, t, source, s):
    picked = [source[i] for i in range(*indices(s, len(source)))]
    out = list(target)
    if t.step in (None, 1):
        lo, hi, _ = indices(t, len(out))
        hi = max(lo, hi)
        out[lo:hi] = []  # plain deletion, then one insertion per item
        for k, v in enumerate(picked):
            out.insert(lo + k, v)
        return out
    where = list(range(*indices(t, len(out))))
    if len(where) != len(picked):
        raise ValueError(f"attempt to assign sequence of size {len(picked)} to extended slice of size {len(where)}")
    for i, v in zip(where, picked):
        out[i] = v
    return out


def attempt(f):
    try:
        return f()
    except (ValueError, TypeError, IndexError, UnboundLocalError) as e:
        return f"{type(e).__name__}: {e}"


def same_list(xs, a, b, c, d, e):
    xs[a:b] = xs[c:d:e]
    return xs


def same_list_sums(xs, a, c):
    xs[a + 1:a - 1 + len(xs)] = xs[c - 2::-1]
    return xs


def two_lists(ys, xs, a, b, st, c, d, e):
    ys[a:b:st] = xs[c:d:e]
    return ys


bounds = (None, 0, 1, 2, 5, -1, -3, 9, -12)
steps = (None, 1, 2, -1, -2, 3)
base = list(range(10, 18))
checked = differ = 0
for a in bounds:
    for b in bounds:
        for c in bounds:
            for e in steps:
                got = attempt(lambda: same_list(list(base), a, b, c, None, e))
                want = attempt(lambda: reference(base, slice(a, b), base, slice(c, None, e)))
                checked += 1
                if got != want:
                    differ += 1
                    print("same list differs", a, b, c, e, got, want)
print("same list", checked, differ)
print(same_list(list(base), None, 3, 2, None, -1), same_list(list(base), 1, None, None, -1, None))
print(same_list(list(base), 2, 4, None, None, None), same_list(list(base), None, None, None, None, -1))

checked = differ = 0
src_list = list(range(100, 130))
for src in (src_list, tuple(src_list), []):
    for a in (None, 0, 3, -2, 40):
        for st in (None, 1, 2, -1, -3):
            for c in (None, 1, -5, 29):
                for e in (None, 1, -1, 4, -7):
                    got = attempt(lambda: two_lists(list(base), src, a, None, st, c, None, e))
                    want = attempt(lambda: reference(base, slice(a, None, st), src, slice(c, None, e)))
                    checked += 1
                    if got != want:
                        differ += 1
                        print("two lists differ", type(src).__name__, a, st, c, e, got, want)
print("two lists", checked, differ)
print(two_lists(list(base), src_list, None, None, 2, 3, None, 7))
print(attempt(lambda: two_lists(list(base), src_list, None, None, 2, None, None, None)))

# Sums in the bounds, and a list past the short buffer (both sides one list).
for n in (3, 8, 17, 40):
    xs = list(range(n))
    for a in (0, 1, 2):
        for c in (1, n // 2, n, n + 3):
            got = same_list_sums(list(xs), a, c)
            want = reference(xs, slice(a + 1, a - 1 + n), xs, slice(c - 2, None, -1))
            if got != want:
                print("sums differ", n, a, c, got, want)
    print(n, same_list_sums(list(xs), 1, n))


# Pancake flips repeated in a loop keep every item.
def flips(perm):
    count = 0
    k = perm[0]
    while k:
        perm[:k + 1] = perm[k::-1]
        count += 1
        k = perm[0]
    return count, perm


print(flips([3, 1, 4, 0, 2]), flips([6, 5, 4, 3, 2, 1, 0]), flips([0, 1]))


# Bounds that take the ordinary path agree with it.
class Index:
    def __init__(self, n):
        self.n = n

    def __index__(self):
        return self.n


def odd_bounds(xs, a, c):
    xs[a:] = xs[c::-1]
    return xs


for a, c in ((2 ** 40, 3), (1, 2 ** 40), (Index(2), 3), (1, Index(-2)), (True, 2),
             (2 ** 31 - 1, 1), (-2 ** 31, 1)):
    print("odd", attempt(lambda: odd_bounds(list(base), a, c)))


def overflowing(xs, a):
    xs[a + 1:] = xs[a - 1::-1]
    return xs



def delete(xs, a):
    del xs[a:]
    return xs


print("read", [1, 2, 3][Index(1):], (1, 2)[:Index(1)], "abc"[::Index(-1)], delete([1, 2, 3], Index(1)))


class Raising:
    def __index__(self):
        raise ValueError("no index here")


print(attempt(lambda: [1, 2][Raising():]), attempt(lambda: odd_bounds([1, 2], 1, Raising())))
print(attempt(lambda: overflowing(list(base), 2 ** 31 - 1)), attempt(lambda: overflowing(list(base), -2 ** 31)))


def unbound(xs, flag):
    if flag:
        b = 2
    xs[:b] = xs[::-1]
    return xs


print(attempt(lambda: unbound(list(base), True)), attempt(lambda: unbound(list(base), False)))


# Targets that are not lists; a source that is not a list or tuple.
def into(target, src):
    target[1:3] = src[2::-1]
    return target


print(attempt(lambda: into((1, 2, 3), [4, 5, 6])), attempt(lambda: into(list(base), "abc")))
print(attempt(lambda: into(list(base), range(5))), attempt(lambda: into(None, [1, 2, 3])))


# The source's items are taken before the target changes, and a same-length
# copy keeps the target the same object.
def rotate(xs):
    keep = xs
    xs[1:] = xs[:-1]
    return keep is xs, xs


print(rotate([1, 2, 3, 4]), rotate([9]), rotate([]))
