# list methods in place, and index/count shared with tuple.
a = [1, 2]
print(a.append(3), a)
a.extend(a)
print(a)
a.extend((7, 8))
print(a)
a.extend({9: 0})
print(a)

b = [1, 2, 3]
for idx in (0, 1, -1, -100, 100, 3, -3):
    c = b.copy()
    c.insert(idx, "x")
    print("insert", idx, c)

c = [10, 20, 30, 40]
print(c.pop(), c.pop(0), c.pop(-1), c, c.pop(None) if False else c)
d = [5]
print(d.pop(-1), d)
for args in ((), (0,), (3,)):
    try:
        [].pop(*args)
    except IndexError as e:
        print("IndexError:", e)
for idx in (1, -2, 5):
    try:
        [1].pop(idx)
    except IndexError as e:
        print("IndexError:", idx, e)

r = [1, 2, 1, 2.0, 3]
r.remove(2)
print(r)
r.remove(2)
print(r)
nan = 1e309 - 1e309
s = [nan, 1]
s.remove(nan)
print(s)
try:
    r.remove(42)
except ValueError as e:
    print("ValueError:", e)

t = [1, 2, 1, 2]
print(t.index(1), t.index(2), t.index(1, 1), t.index(2, -1), t.index(1, -100))
for start in (4, 5, -1):
    try:
        [1, 2].index(1, start)
    except ValueError as e:
        print("ValueError:", start, e)
print([1, 2].index(2, -1))
try:
    [1, 2].index("a")
except ValueError as e:
    print("ValueError:", e)
try:
    [].index([1, 'x'])
except ValueError as e:
    print("ValueError:", e)
print([1, 2, 1].count(1), [1, 2, 1].count(3), [1, 1.0, True].count(1), [nan].count(nan))
print((1, 2, 1).count(1), (3, 4).index(4), (1, 1.0).index(1.0))

e = [3, 1, 2]
e.reverse()
print(e)
f = e.copy()
f.append(0)
print(e, f, f.copy() == f, f.copy() is f)
e.clear()
print(e, len(e))
n = []
n.reverse()
n.sort()
print(n, n.copy())
