# Subscripts where this runtime's messages differ from CPython on purpose:
# slice bounds are coerced one by one (step, then start, then stop) under
# their own names, every non-integer index names its container's type the
# same way, assignment and deletion out of range say "index out of range",
# and an unhashable key names its role.
# expected: written by hand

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

def setitem(c, k, v):
    c[k] = v
    return c

def delitem(c, k):
    del c[k]
    return c

for label, f in (
    ("start str", lambda: [1, 2]["a":]), ("stop float", lambda: [1, 2][:1.5]),
    ("step str", lambda: "ab"[::"x"]), ("all bad", lambda: (1,)["a":"b":"c"]),
    ("start+stop bad", lambda: b"ab"["a":"b"]), ("step 0 after bad start", lambda: [1]["a"::0]),
    ("bool bounds", lambda: [0, 1, 2][True:False:-1]),
    ("str None", lambda: "ab"[None]), ("str float", lambda: "ab"[1.0]),
    ("bytes str", lambda: b"ab"["a"]), ("tuple list", lambda: (1,)[[0]]),
    ("list set 5", lambda: setitem([1, 2], 5, 0)), ("list set -3", lambda: setitem([1, 2], -3, 0)),
    ("list del 5", lambda: delitem([1, 2], 5)), ("list del -3", lambda: delitem([], -1)),
    ("list set str", lambda: setitem([1], "a", 0)), ("list del float", lambda: delitem([1], 0.0)),
    ("dict get list", lambda: {1: 2}[[1]]), ("dict set list", lambda: setitem({}, [1], 1)),
    ("dict del dict", lambda: delitem({1: 2}, {})), ("list in set", lambda: [1] in {1}),
    ("dict get missing tuple", lambda: {1: 2}[(1, 2)]),
):
    print(label, attempt(f))
