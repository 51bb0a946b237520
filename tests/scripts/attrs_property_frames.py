# Property getters read at one place: results, errors raised inside them and
# caught by the reader, getters that are not plain functions, and classes
# changing in between.


class Shape:
    def __init__(self, w, h):
        self.w = w
        self.h = h

    @property
    def area(self):
        return self.w * self.h

    @property
    def fails(self):
        raise ValueError("no " + str(self.w))

    @property
    def deep(self):
        return Shape(self.w + 1, 1).area + self.h

    def gen(self):
        yield self.w

    lazy = property(gen)
    builtin = property(repr)
    unreadable = property(None)


class Square(Shape):
    def __init__(self, s):
        super().__init__(s, s)

    @property
    def area(self):
        return "square " + str(self.w * self.h)


def read(o, name):
    try:
        if name == "area":
            return o.area
        if name == "fails":
            return o.fails
        if name == "deep":
            return o.deep
        if name == "lazy":
            return list(o.lazy)
        if name == "builtin":
            return o.builtin[:7]
        return o.unreadable
    except ValueError as e:
        return "ValueError: " + str(e)
    except AttributeError:
        return "AttributeError"


shapes = [Shape(2, 3), Square(4), Shape(5, 1)]
for name in ("area", "fails", "deep", "lazy", "builtin", "unreadable"):
    print(name, [read(s, name) for s in shapes])

# The class changes between reads at the same site.
results = []
for step in range(5):
    if step == 1:
        Shape.area = property(lambda self: "replaced")
    elif step == 2:
        Shape.area = 99
    elif step == 3:
        del Shape.area
    results.append([read(x, "area") for x in shapes])
print(results)


# A getter that recurses without end raises RecursionError at the reader.
class Loop:
    @property
    def again(self):
        return self.again


try:
    Loop().again
except RecursionError:
    print("RecursionError")


# A getter that returns None and one that reads a global changed in between.
scale = 2


class Scaled:
    @property
    def nothing(self):
        pass

    @property
    def scaled(self):
        return scale * 10


sc = Scaled()
got = []
for scale in range(3):
    got.append((sc.nothing, sc.scaled))
print(got)
