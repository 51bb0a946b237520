# Programs the crash hunt found, reduced: each ended the process before.
# expected: written by hand: a range too long to hold raises this runtime's
# OverflowError where CPython raises MemoryError (and min() over it, which
# CPython would walk for centuries); class checks against deeply nested
# tuples answer where CPython raises RecursionError.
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


# A class check against tuples nested 50,000 deep recursed natively per level.
deep = ()
for _ in range(50000):
    deep = (deep,)
probe("issubclass, deep tuple", lambda: print(issubclass(int, deep), issubclass(int, (deep, int))))
probe("isinstance, deep tuple", lambda: print(isinstance(1, deep), isinstance(1, (deep, (str, (int,))))))


def raise_and_match():
    try:
        raise KeyError("k")
    except deep:
        print("wrong handler")
    except (deep, KeyError):
        print("matched KeyError past the deep tuple")


probe("except with a deep tuple", raise_and_match)
