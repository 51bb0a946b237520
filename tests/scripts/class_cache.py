# The class look-up cache: stores, deletions and new base attributes are
# seen on the next read, on the class, its instances and its subclasses, and
# names that share a cache slot keep giving their own values.
class Base:
    def greet(self):
        return "base greet"


class Mid(Base):
    pass


class Leaf(Mid):
    pass


x = Leaf()
print(x.greet())
try:
    x.later()
except AttributeError as e:
    print("AttributeError:", e)
try:
    Leaf.later
except AttributeError as e:
    print("AttributeError:", e)


def later(self):
    return "added later"


Base.later = later
print(x.later(), Leaf.later is later, Mid().later())


def greet2(self):
    return "mid greet"


Mid.greet = greet2
print(x.greet(), Base().greet())
del Mid.greet
print(x.greet())
Base.greet = lambda self: "replaced"
print(x.greet(), Leaf().greet())
Leaf.value = 1
print(x.value)
Leaf.value = 2
print(x.value)
x.value = 3
print(x.value, Leaf.value)
del x.value
print(x.value)
del Leaf.value
try:
    print(x.value)
except AttributeError as e:
    print("AttributeError:", e)


class K:
    a0 = 0
    a1 = 1
    a2 = 2
    a3 = 3
    a4 = 4
    a5 = 5
    a6 = 6
    a7 = 7
    a8 = 8
    a9 = 9
    a10 = 10
    a11 = 11
    a12 = 12
    a13 = 13
    a14 = 14
    a15 = 15
    a16 = 16
    a17 = 17
    a18 = 18
    a19 = 19
    a20 = 20
    a21 = 21
    a22 = 22
    a23 = 23
    a24 = 24
    a25 = 25
    a26 = 26
    a27 = 27
    a28 = 28
    a29 = 29
    a30 = 30
    a31 = 31
    a32 = 32
    a33 = 33
    a34 = 34
    a35 = 35
    a36 = 36
    a37 = 37
    a38 = 38
    a39 = 39


total = 0
for round in [1, 2, 3]:
    total = total + K.a0 + K.a1 + K.a2 + K.a3 + K.a4 + K.a5 + K.a6 + K.a7 + K.a8 + K.a9 + K.a10 + K.a11 + K.a12 + K.a13 + K.a14 + K.a15 + K.a16 + K.a17 + K.a18 + K.a19 + K.a20 + K.a21 + K.a22 + K.a23 + K.a24 + K.a25 + K.a26 + K.a27 + K.a28 + K.a29 + K.a30 + K.a31 + K.a32 + K.a33 + K.a34 + K.a35 + K.a36 + K.a37 + K.a38 + K.a39
k = K()
for round in [1, 2, 3]:
    total = total + k.a39 + k.a38 + k.a37 + k.a36 + k.a35 + k.a34 + k.a33 + k.a32 + k.a31 + k.a30 + k.a29 + k.a28 + k.a27 + k.a26 + k.a25 + k.a24 + k.a23 + k.a22 + k.a21 + k.a20 + k.a19 + k.a18 + k.a17 + k.a16 + k.a15 + k.a14 + k.a13 + k.a12 + k.a11 + k.a10 + k.a9 + k.a8 + k.a7 + k.a6 + k.a5 + k.a4 + k.a3 + k.a2 + k.a1 + k.a0
print(total)
K.a7 = 1000
K.a31 = 2000
print(K.a7 + k.a31 + K.a0 + k.a39)
