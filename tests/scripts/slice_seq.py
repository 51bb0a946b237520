# Subscripts and slices of lists, tuples, strs and bytes: every sign and
# absence of start, stop and step, indexes in and out of range, slice
# assignment and deletion on lists, and the errors shared with CPython.

def attempt(f):
    try:
        return repr(f())
    except IndexError as e:
        return f"IndexError: {e}"
    except KeyError as e:
        return f"KeyError: {e}"
    except ValueError as e:
        return f"ValueError: {e}"
    except TypeError as e:
        return f"TypeError: {e}"

MAX = 9223372036854775807
bounds = (None, -100, -6, -5, -3, -1, 0, 1, 2, 4, 5, 6, 100, MAX, -MAX - 1)
steps = (None, 1, 2, 3, -1, -2, -3, 100, -100, MAX, -MAX)
seqs = ([0, 1, 2, 3, 4], (0, 1, 2, 3, 4), "abcde", "aé日b\U0001f600", b"abcde")

for seq in seqs:
    print(repr(seq))
    for step in steps:
        row = ""
        for start in bounds:
            for stop in (None, -6, -2, 0, 2, 5, 100):
                row += " " + attempt(lambda: seq[start:stop:step])
        print(" ", step, row)

for seq in seqs + ([], "", b""):
    row = ""
    for i in (-6, -5, -1, 0, 1, 4, 5, True, False):
        row += " " + attempt(lambda: seq[i])
    print(repr(seq), row)

for label, f in (
    ("step 0", lambda: [1, 2][::0]), ("str step 0", lambda: "ab"[1:2:0]),
    ("float index", lambda: [1, 2][1.5]), ("str index", lambda: (1, 2)["a"]),
    ("None index", lambda: [1][None]), ("int subscript", lambda: 5[0]),
    ("None subscript", lambda: None[0]), ("set subscript", lambda: {1}[0]),
    ("dict missing", lambda: {1: 2}[3]),
    ("dict by bool", lambda: {1: "one"}[True]), ("dict by float", lambda: {1: "one"}[1.0]),
):
    print(label, attempt(f))

# Assignment and deletion through slices change the list in place.
def assign(items, lo, hi, st, value):
    items = items + []
    items[lo:hi:st] = value
    return items

def delete(items, lo, hi, st):
    items = items + []
    del items[lo:hi:st]
    return items

base = [0, 1, 2, 3, 4, 5]
for lo, hi, st, value in (
    (1, 3, None, ["a", "b", "c"]), (1, 3, None, []), (None, None, None, (9,)),
    (4, 1, None, ["x"]), (-2, None, None, [7, 8, 9]), (100, 200, None, [1]),
    (None, None, 2, ("a", "b", "c")), (None, None, -2, [5, 3, 1]), (1, None, 2, ["a"]),
    (5, 0, -2, ("p", "q", "r")), (None, None, -1, base), (0, 0, None, [0.5]),
):
    print(lo, hi, st, attempt(lambda: assign(base, lo, hi, st, value)))
for lo, hi, st in ((None, None, 2), (1, None, 2), (None, None, -2), (-1, 0, -1), (2, 4, None),
                   (4, 2, None), (None, None, None), (None, None, -1), (1, 5, 3)):
    print(lo, hi, st, delete(base, lo, hi, st))

x = [0, 1, 2]
x[0] = "a"
x[-1] = "z"
x[1:1] = [5, 6]
print(x)
del x[0]
del x[-1]
print(x)
y = x
y[:] = (7, 8)
print(x, x is y)
items = [1, 2, 3]
items[1:] = items
print(items)
d = {1: 2}
d[3] = 4
d[1] = "one"
del d[3]
print(d)

def setitem(c, k, v):
    c[k] = v
    return c

def delitem(c, k):
    del c[k]
    return c

for label, f in (
    ("ext size", lambda: assign(base, None, None, 2, [1, 2])),
    ("ext tuple", lambda: assign(base, None, None, 3, (1, 2, 3))),
    ("tuple set", lambda: setitem((1, 2), 0, 5)), ("str set", lambda: setitem("ab", 0, "x")),
    ("bytes set", lambda: setitem(b"ab", 0, 1)), ("int set", lambda: setitem(5, 0, 1)),
    ("tuple del", lambda: delitem((1, 2), 0)), ("str del", lambda: delitem("ab", 0)),
    ("dict del", lambda: delitem({1: 2}, 5)), ("list set float", lambda: setitem([1], 0.5, 1)),
):
    print(label, attempt(f))
