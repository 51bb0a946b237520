# for a, b in enumerate(gen) / zip(..., gen, ...): the generators' items,
# ends, exceptions (with the loop's line in the traceback), re-entry and
# the items zip draws before another iterator ends.
import traceback


def rows(text):
    return [line.split(", ", 1)[1] for line in text.splitlines() if line.startswith("  File ")]


def count_to(n, tag=""):
    for i in range(n):
        yield tag + str(i)
    return "returned"


def fails_after(n, exc):
    for i in range(n):
        yield i
    raise exc


print("-- enumerate")
for i, v in enumerate(count_to(3)):
    print(i, v)
for i, v in enumerate(count_to(2), 10):
    print(i, v)
for i, v in enumerate(count_to(2), 2 ** 40):
    print(i, v, [str(i)] * 2)
for i, v in enumerate(count_to(0)):
    print("never")
e = enumerate(count_to(5))
for i, v in e:
    if i == 1:
        break
print("then", next(e))
for i, v in e:
    print("rest", i, v)
print(list(e))


print("-- zip")
for a, b in zip(count_to(3, "a"), count_to(5, "b")):
    print(a, b)
for a, b, c in zip(range(10), "xyz", count_to(4)):
    print(a, b, c)
g1, g2 = count_to(5, "p"), count_to(2, "q")
for a, b in zip(g1, g2):
    print(a, b)
# zip drew p2 from the first before the second ended: it is gone.
print("left in g1:", list(g1))
g1, g2 = count_to(2, "p"), count_to(5, "q")
for a, b in zip(g1, g2):
    print(a, b)
print("left in g2:", list(g2))
for a, b in zip(count_to(3), count_to(3)):
    print(a + b, end=" ")
print()


print("-- exceptions from the generators")
def loop_enumerate():
    for i, v in enumerate(fails_after(2, KeyError("k"))):
        print("item", i, v)

try:
    loop_enumerate()
except KeyError:
    print(rows(traceback.format_exc()))

def loop_zip():
    for a, b in zip(range(5), fails_after(1, IndexError("ix"))):
        print("pair", a, b)

try:
    loop_zip()
except IndexError:
    print(rows(traceback.format_exc()))

try:
    for i, v in enumerate(fails_after(1, StopIteration("inside"))):
        print("item", i, v)
except RuntimeError as err:
    print(repr(err), repr(err.__cause__))

gen = fails_after(1, ValueError("once"))
e = enumerate(gen)
try:
    for i, v in e:
        print("item", i, v)
except ValueError as err:
    print("caught", err)
print("after the error:", list(e), list(gen))


print("-- a generator stepping its own enumerate or zip")
def self_stepping():
    yield "first"
    yield next(it)

it = enumerate(self_stepping())
try:
    for i, v in it:
        print("item", i, v)
except ValueError as err:
    print("ValueError", err)

def self_zipping():
    yield 1
    yield next(z)

z = zip(self_zipping(), range(9))
try:
    for a, b in z:
        print("pair", a, b)
except ValueError as err:
    print("ValueError", err)


print("-- many items, kept while the collector runs")
total = 0
kept = []
for i, (a, b) in enumerate(zip(count_to(3000, "x"), count_to(3000, "y"))):
    pass
for i, s in enumerate(str(k) * 3 for k in range(3000)):
    kept.append(s)
for a, b in zip((str(k) for k in range(3000)), "abc" * 1000):
    total += len(a + b)
print(len(kept), kept[-1], total)
