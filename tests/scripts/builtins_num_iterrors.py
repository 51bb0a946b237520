# Iteration builtins where this runtime differs from CPython on purpose.
# expected: written by hand (reversed accepts any iterable and reads a
# list's length at its first step; argument-error texts are this runtime's
# own; enumerate counts are 64-bit)
MAX64 = 2**62 - 1 + 2**62

def show(f):
    try:
        print("ok", f())
    except TypeError as e:
        print("TypeError:", e)
    except ValueError as e:
        print("ValueError:", e)
    except OverflowError as e:
        print("OverflowError:", e)
    except KeyError as e:
        print("KeyError:", e)

late = [1, 2]
r = reversed(late)
late.append(3)
print([v for v in r])
print([v for v in reversed(iter([1, 2, 3]))], [v for v in reversed(enumerate(["a", "b"]))])
print([v for v in reversed(zip([1, 2], [3, 4]))], [v for v in reversed(map(abs, [-1, -2]))])
show(lambda: reversed(5))
show(lambda: reversed())
show(lambda: reversed([1], [2]))
show(lambda: enumerate())
show(lambda: enumerate(5))
show(lambda: enumerate([1], "a"))
show(lambda: enumerate([1], start="a"))
show(lambda: enumerate([1], 2, 3))
show(lambda: zip([1], 5))
show(lambda: map(abs))
show(lambda: map())
show(lambda: map(abs, 5))
show(lambda: filter(None))
show(lambda: filter(None, 5))
show(lambda: any())
show(lambda: all(5))
show(lambda: iter())
show(lambda: iter(5))
show(lambda: iter(1, 2, 3))
show(lambda: next())
show(lambda: next([1]))
show(lambda: [v for v in map(5, [1])])
show(lambda: [v for v in filter(5, [1])])
show(lambda: [v for v in iter(5, 0)])
def boom(x):
    raise KeyError(x)
show(lambda: [v for v in map(boom, [7])])
show(lambda: [v for v in filter(boom, [8])])
show(lambda: any(map(boom, [9])))
e = enumerate(["a", "b", "c"], MAX64)
print(next(e))
show(lambda: next(e))
show(lambda: next(e))
