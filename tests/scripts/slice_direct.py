# A slice written in the subscript and the same slice made by slice() give
# the same result, for reads of lists, tuples and strs and for assignments
# to lists: bounds of None, small ints and other integers, in and out of
# range; a list assigned to a slice of itself; sizes that match and that do
# not.

def attempt(f):
    try:
        return repr(f())
    except (ValueError, TypeError, IndexError) as e:
        return f"{type(e).__name__}: {e}"


class Index:
    def __init__(self, n):
        self.n = n

    def __index__(self):
        return self.n

    def __repr__(self):
        return f"Index({self.n})"


BIG = 2 ** 40
bounds = (None, 0, 1, 3, -1, -4, 7, -9, BIG, -BIG, True, Index(2))
steps = (None, 1, 2, -1, -3, BIG, Index(-2))
seqs = ([10, 11, 12, 13, 14, 15], (10, 11, 12, 13, 14, 15), "abcdef", "aé日b\U0001f600c")

for seq in seqs:
    agree = mismatches = 0
    sample = []
    for a in bounds:
        for b in bounds:
            for c in steps:
                written = attempt(lambda: seq[a:b:c])
                made = attempt(lambda: seq[slice(a, b, c)])
                if written == made:
                    agree += 1
                else:
                    mismatches += 1
                    print("differ", repr(seq), a, b, c, written, made)
                if len(sample) < 40 and not isinstance(a, Index):
                    sample.append(written)
    print(repr(seq), agree, mismatches)
    print(" ", " ".join(sample))
    two = attempt(lambda: [seq[a:b] for a in bounds for b in bounds])
    print(" ", two == attempt(lambda: [seq[slice(a, b)] for a in bounds for b in bounds]), two[:160])


def assign_written(items, a, b, c, value):
    items[a:b:c] = value
    return items


def assign_made(items, a, b, c, value):
    items[slice(a, b, c)] = value
    return items


values = ([], [1], (7, 8), [5, 6, 7], ["x"] * 6, "pq", iter([3, 4]))
base = [0, 1, 2, 3, 4, 5]
for a in (None, 0, 1, -1, -4, 7, BIG, True, Index(2)):
    for b in (None, 0, 3, -1, -9, BIG, Index(5)):
        for c in (None, 1, 2, -1, -3, Index(-2)):
            row = []
            for v in values:
                v2 = iter([3, 4]) if not isinstance(v, (list, tuple, str)) else v
                v1 = iter([3, 4]) if not isinstance(v, (list, tuple, str)) else v
                w = attempt(lambda: assign_written(list(base), a, b, c, v1))
                m = attempt(lambda: assign_made(list(base), a, b, c, v2))
                row.append(w if w == m else f"differ {w} {m}")
            print(a, b, c, " | ".join(row))

# A list given to a slice of itself is read before it is written.
for a, b, c in ((None, None, None), (1, 3, None), (2, 2, None), (None, None, -1), (None, None, 1),
                (4, None, None), (None, None, 2), (-1, None, -1)):
    items = list(base)
    print("self", a, b, c, attempt(lambda: assign_written(items, a, b, c, items)))

# The assigned list stays the same object; a same-length replacement keeps
# the items outside the slice.
keep = list(base)
alias = keep
keep[1:4] = (7, 8, 9)
keep[::-2] = "abc"
print(keep, alias is keep)
tup = (1, 2, 3)
keep[:] = tup
print(keep, tup)
