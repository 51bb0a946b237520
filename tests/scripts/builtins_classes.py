# The object builtins on user classes: type tests along the hierarchy,
# attributes through properties, callable instances, user hashes, vars,
# and print to a file object.


class Base:
    pass


class Child(Base):
    def __init__(self):
        self.own = 1

    @property
    def broken(self):
        raise AttributeError("computed")

    @property
    def failing(self):
        raise ValueError("not an attribute problem")


class Other:
    pass


c = Child()
print(isinstance(c, Base), isinstance(c, (Other, Child)), isinstance(c, Other), isinstance(Child, type))
print(issubclass(Child, Base), issubclass(Base, Child), issubclass(Child, (Other, object)), issubclass(Child, Child))

print(getattr(c, "own"), getattr(c, "broken", "default"), hasattr(c, "broken"), hasattr(c, "own"))
for probe in [lambda: getattr(c, "failing", "default"), lambda: hasattr(c, "failing")]:
    try:
        probe()
    except ValueError as e:
        print("ValueError passes through:", e)
setattr(c, "added", [1])
print(c.added, hasattr(c, "added"))
delattr(c, "added")
print(hasattr(c, "added"))
try:
    delattr(c, "added")
except AttributeError:
    print("AttributeError on a second delattr")
print(vars(c))


class Adder:
    def __init__(self, n):
        self.n = n

    def __call__(self, x):
        return self.n + x


print(callable(Adder(1)), callable(c), callable(Adder), Adder(2)(3))


class Key:
    def __init__(self, k):
        self.k = k

    def __hash__(self):
        return self.k * 10

    def __eq__(self, other):
        return isinstance(other, Key) and other.k == self.k


class EqOnly:
    def __eq__(self, other):
        return True


print(hash(Key(4)), hash(Key(4)) == hash(Key(4)), hash(Key(-3)))
try:
    hash(EqOnly())
except TypeError as e:
    print("TypeError:", e)
print(hash(c) == hash(c))


class Writer:
    def __init__(self):
        self.parts = []

    def write(self, text):
        self.parts = self.parts + [text]


w = Writer()
print("x", 2, sep="", end=".", file=w)
print(file=w)
text = ""
for part in w.parts:
    text = text + part
print(repr(text))


class Fmt:
    def __format__(self, spec):
        return "fmt:" + spec


print(format(Fmt(), "abc"), format(Fmt()), f"{Fmt():q}")
