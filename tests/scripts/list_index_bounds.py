# list.index and tuple.index honour start and stop as slice bounds.
items = [5, 1, 5, 2, 5]
cases = [
    (5,), (5, 1), (5, 1, 2), (5, 1, 3), (5, 0, 1), (5, -2), (5, -3, -1), (5, -100, 1),
    (2, 0, 3), (2, 0, 4), (2, 4, 100), (1, 0, 0), (5, 3, 1), (5, 0, -5), (5, 2, 10**15),
]
for seq in (items, tuple(items)):
    for args in cases:
        try:
            print(type(seq).__name__, args, seq.index(*args))
        except ValueError as e:
            # The message is the list's for a tuple too (this runtime's rule).
            print(type(seq).__name__, args, "ValueError", e if type(seq) is list else "")
try:
    items.index(5, 0, "x")
except TypeError as e:
    print("TypeError")
