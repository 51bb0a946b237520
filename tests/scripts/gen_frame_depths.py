# Generator frames resumed at other depths than the one they were made at,
# mixed with plain calls that reuse the same depths, code run by exec, and
# exceptions unwinding through them.

def count(n):
    try:
        for i in range(n):
            got = yield i
            if got is not None:
                print("  got", got)
    finally:
        print("  count closed at", n)


def at_depth(d, f):
    if d == 0:
        return f()
    return at_depth(d - 1, f)


def depth_sum(n):
    return 0 if n == 0 else n + depth_sum(n - 1)


def made_deep(d):
    if d == 0:
        return count(6)
    return made_deep(d - 1)


print("-- made deep, resumed shallow, then deep again")
g = made_deep(40)
print(next(g))
print(at_depth(25, lambda: next(g)))
print(depth_sum(60))
print(at_depth(3, lambda: g.send("x")))
for v in g:
    print("for", v, depth_sum(v * 10))
print("after", depth_sum(5))

print("-- a for loop inside a deep call drives a generator made outside")
h = count(4)
print(next(h))


def drain(d):
    if d:
        return drain(d - 1)
    return [v * 2 for v in h]


print(drain(30))

print("-- alternating next() from different depths with inline for steps")
def upto(n):
    for i in range(n):
        yield i


def pairs():
    for a in range(3):
        for b in upto(2):
            yield a, b


p = pairs()
out = []
for depth in (0, 7, 1, 20, 2, 0):
    out.append(at_depth(depth, lambda: next(p)))
print(out)
p.close()

print("-- exceptions through a generator frame at depth")
def raiser(k):
    yield k
    raise ValueError("boom %d" % k)


def consume(gen, d):
    if d:
        return consume(gen, d - 1)
    total = []
    for v in gen:
        total.append(v)
    return total


for k in range(3):
    try:
        consume(raiser(k), 10 + k)
    except ValueError as e:
        print("caught", e, depth_sum(k))

print("-- exec code between resumptions")
q = count(3)
ns = {"q": q}
for i in range(3):
    exec("r = next(q)\nfor j in range(2):\n    r += j", ns)
    print(ns["r"], depth_sum(i + 3))
q.close()

print("-- a generator abandoned half way at depth")
def abandon(d):
    if d:
        return abandon(d - 1)
    g = count(5)
    got = next(g) + next(g)
    g.close()
    return got


print(abandon(15))
print("done", depth_sum(10))
