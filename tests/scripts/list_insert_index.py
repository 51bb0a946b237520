# list.insert and list.pop at every index around a list's length (negative,
# past either end, bools, big ints, __index__), checked against a copy built
# by slicing.

class Index:
    def __init__(self, n):
        self.n = n

    def __index__(self):
        return self.n


def attempt(f):
    try:
        return f()
    except (TypeError, IndexError, OverflowError) as e:
        return f"{type(e).__name__}: {e}"


def clamp(i, n):
    if i < 0:
        i = max(i + n, 0)
    return min(i, n)


base = [10, 11, 12, 13]
bad = 0
for n in (0, 1, 4):
    for i in list(range(-7, 8)) + [2 ** 40, -2 ** 40, True, False, Index(2), Index(-9)]:
        xs = base[:n]
        xs.insert(i, "new")
        at = clamp(int(i), n)
        want = base[:at] + ["new"] + base[at:n]
        if xs != want:
            bad += 1
            print("insert differs", n, i, xs, want)
print("insert", bad, [base[:2] for _ in range(1)])

# The same list inserted into itself, and at its front many times.
xs = [1, 2]
xs.insert(1, xs)
print(len(xs), xs[1] is xs, xs[0], xs[2])
q = []
for k in range(40):
    q.insert(0, k)
    q.insert(len(q) // 2, -k)
print(q[:6], q[-6:], len(q), sum(q))

for n in (1, 4):
    for i in list(range(-6, 6)) + [True, Index(1), 2 ** 40]:
        xs = base[:n]
        got = attempt(lambda: (xs.pop(i), xs))
        print("pop", n, i if not isinstance(i, Index) else "Index", got)

print(attempt(lambda: [].pop()), attempt(lambda: [].pop(0)))
