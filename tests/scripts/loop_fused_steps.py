# Instructions the loop runs together with the next one (a closure's cells
# with its function, an unpacked for step, a slice with its subscript, an
# attribute update, super().name): each must still act on its own argument
# once it has stepped past the instruction after it.


def closures_of_cells():
    # One to four cells, with and without defaults and keyword-only
    # defaults: the cell count differs from the function's flags.
    out = []
    for i in range(3):
        a = i
        b = i * 10
        c = i * 100
        d = -i

        def one():
            return a

        def two(x=1):
            return a + b + x

        def three(*, k=2):
            return (a, b, c, k)

        def four(x, y=5, *, z=7):
            return a + b + c + d + x + y + z

        out.append((one(), two(), three(), four(1)))
        out.append(sorted([lambda: a, lambda: b], key=lambda f: f())[1]())
        out.append([a + b + c + d + j for j in range(2)])
        out.append(sum(x * c for x in (a, b)))
    return out


def unpacked_loops():
    rows = []
    for a, b in zip("abc", range(3)):
        rows.append(a * (b + 1))
    for i, (x, y) in enumerate([(1, 2), (3, 4)]):
        rows.append(i + x * y)
    for a, b in zip((), ()):
        rows.append("never")
    total = 0
    for k, v in {"p": 1, "q": 2}.items():
        for a, b in zip(range(v), range(v, 2 * v)):
            total += a * b
        total += len(k)
    rows.append(total)
    return rows


class Sliced:
    def __getitem__(self, key):
        return ("sliced", key.start, key.stop, key.step)

    def __setitem__(self, key, value):
        print("stored", key.start, key.stop, key.step, value)


def slices():
    x = list(range(10))
    y = list(range(20, 30))
    t = tuple(x)
    s = "abcdefghij"
    out = [x[1:8:3], t[::-2], s[2:9:2], x[1:4], t[-3:], s[:3]]
    y[2:4] = x[5:8]
    out.append(list(y))
    y[::3] = x[:4]
    out.append(list(y))
    out.append(Sliced()[1:2:3])
    out.append(Sliced()[4:5])
    Sliced()[1:2:3] = "v"
    Sliced()[6:7] = "w"
    return out


class Point:
    def __init__(self):
        self.x = 1
        self.y = 2.5


class Base:
    def who(self, n):
        return f"base{n}"


class Child(Base):
    def who(self, n):
        return "child/" + super().who(n + 1)


def attribute_updates():
    p = Point()
    for i in range(4):
        p.x += i
        p.y *= 2
        p.x -= 1
    return p.x, p.y, [Child().who(i) for i in range(3)]


def compares():
    out = []
    for a, b in [(1, 2), (2, 2), (3, 2), (1.5, 2), (2, 2.0), ("a", "b")]:
        out.append((a < b, a <= b, a == b, a != b, a > b, a >= b))
        if a < b:
            out.append("lt")
        elif a == b:
            out.append("eq")
        else:
            out.append("gt")
    return out


print(closures_of_cells())
print(unpacked_loops())
print(slices())
print(attribute_updates())
print(compares())
