# The object builtins on user classes where this runtime answers its own
# way: dir lists the instance's names and its classes' dictionaries only,
# print writes one whole line per call, a user __hash__'s answer is returned
# as it is, and the sys streams have a class each.
# expected: written by hand (CPython's dir adds object's many slots, print
# writes piece by piece and hash insists on an int)
import sys


class Base:
    shared = 1

    def method(self):
        pass


class Child(Base):
    shared = 2

    def __init__(self):
        self.own = 3


c = Child()
c.extra = 4
print(dir(c))
print("method" in dir(Child), "own" in dir(Child), "__init__" in dir(Base))


class Writer:
    def __init__(self):
        self.parts = []

    def write(self, text):
        self.parts = self.parts + [text]
        return None


w = Writer()
print("x", 2, sep="", end=".", file=w)
print(file=w)
print(w.parts)


class OddHash:
    def __hash__(self):
        return "not an int"


print(hash(OddHash()))
print(callable(staticmethod(len)), callable(classmethod(len)), callable(Writer().write))

out_type, err_type = type(sys.stdout), type(sys.stderr)
print(out_type is err_type, out_type.__name__, err_type.__name__, out_type.__module__)
print(type(sys.implementation).__name__, type(sys.implementation).__module__)
