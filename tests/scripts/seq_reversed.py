# reversed() over lists and tuples, collected whole and stepped by a for
# loop: fresh, partly used, used up, and over a list that grows or shrinks
# while the iterator is alive.

def collect_cases():
    out = []
    for make in (list, tuple):
        for n in (0, 1, 2, 9, 20):
            out.append((make.__name__, n, list(reversed(make(range(n))))))
    r = reversed([1, 2, 3, 4, 5])
    next(r)
    out.append(("after one next", list(r), list(r)))
    xs = [1, 2, 3, 4, 5]
    r = reversed(xs)
    next(r)
    xs.append(6)
    out.append(("grown", list(r)))
    xs = [1, 2, 3, 4, 5]
    r = reversed(xs)
    next(r)
    del xs[1:]
    out.append(("shrunk below", list(r), list(r)))
    xs = [1, 2, 3, 4, 5]
    r = reversed(xs)
    next(r)
    next(r)
    del xs[3:]
    out.append(("shrunk to", list(r)))
    out.append(("tuple of", tuple(reversed([7, 8, 9])), sorted(reversed((3, 1, 2)))))
    out.append(("str", list(reversed("abc"))))
    return out


for case in collect_cases():
    print(case)


def loop_cases():
    seen = []
    xs = list(range(6))
    for v in reversed(xs):
        seen.append(v)
    print("plain", seen)
    seen = []
    xs = list(range(6))
    for v in reversed(xs):
        seen.append(v)
        if v == 4:
            xs.append(99)
    print("append while stepping", seen)
    seen = []
    xs = list(range(6))
    for v in reversed(xs):
        seen.append(v)
        if v == 4:
            del xs[:]
    print("clear while stepping", seen)
    seen = []
    for v in reversed((1, "b", None)):
        seen.append(v)
    print("tuple", seen)
    total = 0
    for a in reversed(list(range(5))):
        for b in reversed(list(range(a))):
            total += a * 10 + b
    print("nested", total)


loop_cases()
