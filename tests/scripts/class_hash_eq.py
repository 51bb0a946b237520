# User __hash__, __eq__ and __index__ of classes in dicts, sets, membership
# and subscripts.
class Key:
    def __init__(self, k):
        self.k = k

    def __hash__(self):
        return self.k % 7

    def __eq__(self, other):
        return self.k == other.k


d = {Key(1): "one", Key(8): "eight"}
print(d[Key(1)], d[Key(8)], Key(15) in d, len(d))
d[Key(1)] = "uno"
print(d[Key(1)], len(d))
s = {Key(3), Key(3), Key(10)}
print(len(s), Key(10) in s)


class EqOnly:
    def __eq__(self, other):
        return True


try:
    {EqOnly(): 1}
except TypeError as e:
    print("TypeError:", e)


class Plain:
    pass


a, b = Plain(), Plain()
e = {a: 1, b: 2}
print(e[a], e[b], Plain() in e)


class BadHash:
    def __hash__(self):
        return "no"


try:
    {BadHash()}
except TypeError as e:
    print("TypeError:", e)


class Idx:
    def __init__(self, i):
        self.i = i

    def __index__(self):
        return self.i


print([10, 20, 30][Idx(2)], "abc"[Idx(1)])
