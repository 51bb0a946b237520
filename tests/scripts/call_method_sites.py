# Method calls through one call site on receivers of changing kinds: each
# receiver gets its own kind's method, also after the site has been warmed
# by another kind, and user classes keep their own rules at that site.


def count_of(o, x):
    return o.count(x)


class Counter:
    def count(self, x):
        return "Counter.count(%r)" % (x,)


class Tally(Counter):
    pass


receivers = [[1, 2, 1], "abcab", (1, 1, 1), Counter(), Tally(), "aaa", [0]]
args = [1, "ab", 1, 7, 8, "a", 0]
for turn in range(3):
    print(turn, [count_of(o, x) for o, x in zip(receivers, args)])


def add(o, x):
    o.append(x)
    return o


# A warm site on lists, then an instance whose own attribute is the name,
# then a class whose method of that name is replaced.
class Shadow:
    def append(self, x):
        return "class append"


s = Shadow()
for i in range(3):
    add([], i)
s.append = lambda x: print("own append", x)
add(s, 1)
del s.append
print(add([9], 10), s.append(0))


class Log(list):
    pass


class Bag:
    def append(self, x):
        print("Bag.append", x)


b = Bag()
for i in range(2):
    add(b, i)
Bag.append = lambda self, x: print("replaced append", x)
add(b, 2)


class Sub(Bag):
    def append(self, x):
        print("Sub.append", x)
        super().append(x)


add(Sub(), 3)
Sub.append = Bag.append
add(Sub(), 4)
del Bag.append
try:
    add(b, 5)
except AttributeError as e:
    print("AttributeError", e)
print(add([], "list again"))


# One site, many kinds in turn: the method found is always the receiver's.
def upper_or_copy(o):
    return o.copy() if not isinstance(o, str) else o.upper()


for o in ["ab", [1], {"k": 1}, {2}, "cd", [3]]:
    print(upper_or_copy(o))


def strip_all(items):
    return [x.strip() for x in items]


print(strip_all(["  a ", " b", b" c ", "d  "]))


class Str2:
    def strip(self):
        return "Str2.strip"


print(strip_all([" a ", Str2(), " b "]))


# A module's function through a warm site: replaced, deleted, restored, and
# an instance with the same attribute name at the same site.
import math


def root(m, x):
    return m.sqrt(x)


print([root(math, 16.0) for _ in range(3)])
saved = math.sqrt
math.sqrt = lambda x: "patched %s" % x
print(root(math, 4))
del math.sqrt
try:
    root(math, 4)
except AttributeError as e:
    print("AttributeError", e)
math.sqrt = saved
math.other_name = 1  # another global changing leaves sqrt found
print(root(math, 9.0))
fake = Bag()
fake.sqrt = lambda x: "instance %s" % x
print(root(fake, 1), root(math, 25.0), root(fake, 2))
