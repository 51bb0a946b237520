# Exceptions made and dropped by the thousand: a new exception starts with
# nothing of a collected one (arguments, attributes, cause, context, the
# suppress flag, traceback rows), kept ones stay whole, and the rows of a
# long function name the lines the exception passed.
import traceback


def rows(text):
    return [line.split(", line ")[1] for line in text.splitlines() if line.startswith("  File ")]


class Tagged(Exception):
    pass


def dirty(i):
    try:
        try:
            raise KeyError(i)
        except KeyError as k:
            raise Tagged(i, "x" * (i % 3)) from k
    except Tagged as t:
        t.note = i
        return t


def deep(n):
    if n == 0:
        raise ValueError("bottom")
    return deep(n - 1)


def long_function(k):
    a = k + 1
    b = a * 2
    c = b - 3
    d = c * c
    e = d % 7
    f = e + a
    g = f - b
    h = g * 2
    if k == 0:
        raise IndexError("first")
    i = h + c
    j = i - d
    if k == 1:
        raise LookupError("second")
    m = j * e
    n = m + f
    o = n - g
    if k == 2:
        return {}["third"]
    return o


def outer(k):
    x = k * 2
    return long_function(x - 1)


def fresh_state(e):
    return (type(e).__name__, e.args, hasattr(e, "note"), e.__cause__, e.__context__,
            e.__suppress_context__)


def main():
    kept = []
    for i in range(30000):  # several collections' worth
        e = dirty(i)
        if i % 10000 == 7:
            kept.append(e)
        try:
            deep(20)
        except ValueError as v:
            if i % 10000 == 7:
                kept.append(v)
    print(fresh_state(Tagged()))
    print(fresh_state(ValueError()))
    try:
        int("zz")
    except ValueError as v:
        print(fresh_state(v))
    try:
        {}["k"]
    except KeyError as k:
        print(fresh_state(k), rows(traceback.format_exc()))
    for e in kept:
        print(type(e).__name__, e.args, getattr(e, "note", None), type(e.__cause__).__name__,
              e.__suppress_context__)
    for k in range(4):
        try:
            print(long_function(k))
        except LookupError:
            print(rows(traceback.format_exc()))
    try:
        outer(1)
    except LookupError:
        print(rows(traceback.format_exc()))


main()
