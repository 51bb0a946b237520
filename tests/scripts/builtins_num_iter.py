# enumerate, zip, map, filter, any, all, iter, next and reversed.
print([p for p in enumerate([10, 20, 30])], [p for p in enumerate((7, 8), 5)])
print([p for p in enumerate([1, 2], start=-3)], [p for p in enumerate([], 9)], [p for p in enumerate(["a"], True)])
print([p for p in enumerate(enumerate(["x", "y"]))])
grow = [1, 2]
seen = []
for i, x in enumerate(grow):
    seen.append((i, x))
    if len(grow) < 5:
        grow.append(x * 10)
print(seen)

print([t for t in zip()], [t for t in zip([1, 2], ["a", "b"], [True])], [t for t in zip([1, 2, 3])])
print([t for t in zip((1, 2, 3), [4, 5])], [t for t in zip([], [1])])
long_it = iter([1, 2, 3, 4])
print([t for t in zip(long_it, ["a", "b"])], next(long_it))
z = zip([1], [2])
print(next(z), next(z, "done"), next(z, "still done"))

print([v for v in map(abs, [-1, 2, -3])], [v for v in map(lambda a, b: a * b, [1, 2, 3], (4, 5))])
print([v for v in map(max, [1, 9], [5, 2], [3, 3])])
print([v for v in filter(None, [0, 1, "", "a", [], [0], None, 2.5])])
print([v for v in filter(lambda x: x % 2, [1, 2, 3, 4, 5])], [v for v in filter(None, [])])
calls = []
def odd(x):
    calls.append(x)
    return x % 2
f = filter(odd, [2, 4, 5, 6, 7])
print(next(f), calls, next(f), calls, next(f, "end"), calls)

print(any([]), all([]), any([0, "", 3]), all([1, "a", 0]), any((0, 0)), all((1, 1)))
it = iter([0, 0, 1, 0, 5])
print(any(it), next(it), all(it), next(it, "empty"))
it = iter([1, 1, 0, 1])
print(all(it), next(it))
print(any([[], [0]]), all([[0], [0, 0]]), any(map(lambda x: x > 2, [1, 2, 3])))

counter = [0]
def tick():
    counter[0] += 1
    return counter[0] if counter[0] != 4 else None
ci = iter(tick, None)
print([v for v in ci], counter, next(ci, "spent"), counter)
counter[0] = 0
ci = iter(tick, 2)
print(next(ci), next(ci, "stop"), next(ci, "stop"), counter)
ti = iter((1, 2))
print(iter(ti) is ti, next(ti), next(ti), next(ti, None))
try:
    next(iter([]))
except StopIteration as e:
    print("StopIteration", e.args)
try:
    next(zip([1], []))
except StopIteration as e:
    print("StopIteration", e.args)

print([v for v in reversed([1, 2, 3])], [v for v in reversed((4, 5))], [v for v in reversed([])])
print([c for c in reversed("héllo")], [c for c in reversed("")], [k for k in reversed({1: 2, 3: 4})])
shrink = [1, 2, 3, 4, 5]
out = []
for v in reversed(shrink):
    out.append(v)
    if v == 4:
        shrink.clear()
print(out, shrink)
gone = [1, 2, 3]
r = reversed(gone)
print(next(r))
del gone[1:]
print(next(r, "end"), gone)
