# return, break and continue that leave an inner try through an outer finally
# body: what that body raises goes past the inner handler, the body runs
# once, and an except body left by return no longer counts as handling.
trace = ""


def note(s):
    global trace
    trace = trace + s + " "


def outer_finally_raises():
    try:
        try:
            return "returned"
        except ValueError:
            note("inner-caught")
    finally:
        note("finally")
        raise ValueError("from finally")


try:
    print(outer_finally_raises())
except ValueError as e:
    note(f"caller:{e}")
print(trace)

trace = ""
for i in [1, 2, 3]:
    try:
        try:
            try:
                if i == 1:
                    continue
                break
            except KeyError:
                note("inner-caught")
        finally:
            note(f"finally{i}")
            if i == 2:
                raise KeyError("k")
    except KeyError:
        note("loop-caught")
print(trace, i)

trace = ""


def nested_finally():
    try:
        try:
            return 1
        finally:
            note("inner-finally")
    finally:
        note("outer-finally")
        raise TypeError("outer")


try:
    nested_finally()
except TypeError as e:
    note(f"caught:{e}")
print(trace)


def from_except_body():
    try:
        try:
            raise KeyError("first")
        except KeyError:
            return "value"
    finally:
        try:
            raise ValueError("second")
        except ValueError as e:
            print("context of second:", repr(e.__context__))


print(from_except_body())


def return_in_finally_wins():
    try:
        try:
            return "try"
        except Exception:
            return "inner"
    finally:
        return "finally"


print(return_in_finally_wins())


def loop_then_finally():
    try:
        for x in [10, 20]:
            for y in [1, 2]:
                return x + y
    finally:
        try:
            raise KeyError("k")
        except KeyError:
            note("handled")


trace = ""
print(loop_then_finally(), trace)
