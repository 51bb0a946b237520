# Programs the crash hunt found, reduced: each ended the process before.
# expected: written by hand: a range too long to hold raises this runtime's
# OverflowError where CPython raises MemoryError (and min() over it, which
# CPython would walk for centuries). Class checks against deeply nested
# tuples are in tests/py/command_line.py: building one is too slow under
# --stress.
def probe(label, thunk):
    try:
        thunk()
    except BaseException as e:
        print(label, type(e).__name__, e)
    else:
        print(label, "ok")


# Collecting a range of 2**62 items aborted on a failed allocation.
probe("list of a huge range", lambda: list(range(2**62))[:3])
probe("frozenset of a huge range", lambda: frozenset(range(2**62)))
probe("min of a huge range", lambda: min(range(2**62)))
probe("sorted of a huge range", lambda: sorted(range(-2**40, 2**40)))
probe("a range within the limit", lambda: print(len(list(range(1000))), sorted(range(3, 0, -1))))

