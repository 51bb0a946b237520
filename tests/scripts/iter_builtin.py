# Iteration over every built-in iterable kind, the iterator objects'
# __iter__/__next__, and the places that iterate (unpacking, in, star
# arguments, comprehensions).

print("-- kinds")
for v in [1, "two", None]:
    print("list", v)
for v in (1.5, (2,)):
    print("tuple", v)
for ch in "aé€😀z":
    print("str", ch, len(ch))
for b in b"\x00A\xff":
    print("bytes", b)
for k in {"x": 1, "y": 2, 3: "z"}:
    print("dict key", k)
print(sorted_like := [v for v in {3}])
for v in "":
    print("never")
for v in []:
    print("never")
for v in {}:
    print("never")

print("-- iterator objects")
it = [10, 20].__iter__()
print(it.__iter__() is it)
print(it.__next__(), it.__next__())
for attempt in ["first", "second"]:
    try:
        it.__next__()
    except StopIteration as e:
        print(attempt, "StopIteration", e.args)
s = "hé".__iter__()
print(s.__next__(), s.__next__())
d = {"a": 1}.__iter__()
print(d.__next__())
def gen():
    yield "g1"
    yield "g2"
g = gen()
print(g.__iter__() is g)
print([x for x in g], [x for x in g])

print("-- places that iterate")
a, b, *rest = gen()
print(a, b, rest)
first, *middle, last = "abcde"
print(first, middle, last)
print(*gen(), *"xy", *b"\x01")
print("g2" in gen(), "nope" in gen(), "b" in "abc", 2 in (1, 2))
print([*gen(), *{"k": 0}])
print({c: i for i, c in [(1, "p"), (2, "q")]})
print(len([y for x in [[1, 2], [3]] for y in x]))
def takes(*args):
    return args
print(takes(*gen()))
try:
    for x in 5:
        pass
except TypeError as e:
    print("TypeError:", e)
try:
    a, b = gen(), 1, 2
except ValueError as e:
    print("ValueError:", e)
try:
    a, b, c = gen()
except ValueError as e:
    print("ValueError:", e)
