# Functions made and dropped by the ten thousand (more than a collection
# frees at once) and made again: every new function starts with only what its
# own definition gives it, never the defaults, keyword defaults, closure,
# attributes or annotations of one that died before it.
import gc


def make(i):
    if i % 3 == 0:
        def f(a, b=i, *, c=i + 1) -> int:
            return a + b + c + i
        f.tag = i
    elif i % 3 == 1:
        f = lambda x: x * i
    else:
        def f():
            return "plain"
    return f


def main():
    seen = 0
    for i in range(12000):
        f = make(i)
        if i % 3 == 0:
            ok = (f(1) == 1 + i + i + 1 + i and f(1, c=0) == 1 + i + i and
                  f.__defaults__ == (i,) and f.tag == i and list(f.__annotations__) == ["return"])
        elif i % 3 == 1:
            ok = (f(2) == 2 * i and f.__defaults__ is None and not hasattr(f, "tag") and f.__annotations__ == {} and len(f.__closure__) == 1)
        else:
            ok = (f() == "plain" and f.__closure__ is None and f.__defaults__ is None and
                  not hasattr(f, "tag") and f.__annotations__ == {})
        if not ok:
            print("stale record at", i)
            break
        seen += 1
        if i % 5000 == 0:
            gc.collect()
    print(seen)
    # Closures made in a loop, kept and dropped in turn, keep their own cells.
    kept = []
    for round_ in range(4):
        fs = [(lambda j: lambda: j * round_)(j) for j in range(3000)]
        kept.append(fs[round_ * 700])
        del fs
    print([f() for f in kept])


main()
