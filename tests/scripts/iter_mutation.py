# expected: written by hand
# Containers changed while they are iterated stay safe: a list that grows
# shows its new items and one that shrinks ends early; a dict or set that
# changes size is not an error here (CPython raises RuntimeError "dictionary
# changed size during iteration"): added keys are visited, removed ones
# skipped.

print("-- list grows")
items = [1, 2, 3]
for x in items:
    if x < 3:
        items += [x + 10]
    print("saw", x)
print(items)

print("-- list shrinks")
items = [1, 2, 3, 4, 5]
for x in items:
    print("saw", x)
    del items[0]
print(items)

print("-- list cleared mid-way")
items = [1, 2, 3]
for x in items:
    print("saw", x)
    del items[:]
print(items)

print("-- dict gains and loses keys")
d = {"a": 1, "b": 2, "c": 3}
for k in d:
    print("key", k)
    if k == "a":
        del d["b"]
        d["z"] = 26
print(d)

print("-- dict grows a lot")
d = {0: 0}
n = 0
for k in d:
    n += 1
    if k < 50:
        d[k + 1] = k
print(n, len(d))

print("-- set changes")
s = {"only"}
for v in s:
    print("set item", v)

print("-- a generator over a list that is emptied")
def walk(seq):
    for x in seq:
        yield x
data = [1, 2, 3]
w = walk(data)
print(w.__next__())
del data[:]
print([x for x in w])
