# Failed sorts leave the list as it was; key functions that change the list
# being sorted cannot break the sort.
# expected: written by hand (a failed sort restores nothing because it never
# wrote, where CPython leaves a partial order; a list changed during the
# sort is overwritten by the result instead of raising ValueError; reverse
# is read by truth, not as an integer)
calls = []
def key3(x):
    calls.append(x)
    if len(calls) == 3:
        raise KeyError("third")
    return -x

a = [5, 1, 4, 2, 3]
try:
    a.sort(key=key3)
except KeyError as e:
    print("KeyError:", e)
print(a, calls)
calls.clear()
try:
    sorted((9, 8, 7, 6), key=key3)
except KeyError as e:
    print("KeyError:", e)
print(calls)

for n in (3, 12, 13, 40):
    m = []
    for i in [0] * n:
        m.append(len(m) * 7 % 11)
    m[n // 2] = "s"
    before = m.copy()
    try:
        m.sort()
    except TypeError as e:
        print(n, "TypeError:", e)
    print(m == before)
    try:
        m.sort(reverse=True, key=lambda x: x)
    except TypeError as e:
        print(n, "TypeError:", e)
    print(m == before)
try:
    sorted([1, None])
except TypeError as e:
    print("TypeError:", e)
try:
    sorted([[1], (1,)])
except TypeError as e:
    print("TypeError:", e)

# A key function that empties the list and refills it with other values:
# the items sorted are the ones the list held when the sort began.
target = [30, 10, 20, 50, 40, 60, 90, 80, 70, 15, 25, 35, 45, 55]
def meddle(x):
    target.clear()
    target.extend(["junk"] * 3)
    target.append([x, x])
    return x
target.sort(key=meddle)
print(target)
grow = [3, 2, 1]
def grower(x):
    grow.append(x * 100)
    return x
grow.sort(key=grower, reverse=True)
print(grow)

for args in ((), ([1], [2])):
    try:
        sorted(*args)
    except TypeError as e:
        print("TypeError:", e)
try:
    sorted(5)
except TypeError as e:
    print("TypeError:", e)
try:
    [].sort(key=5) if False else [1, 2].sort(key=5)
except TypeError as e:
    print("TypeError:", e)
print(sorted([2, 1, 3], reverse=[0]), sorted([2, 1, 3], reverse=""), sorted([2, 1], colour=1))
