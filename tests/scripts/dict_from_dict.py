# dict(d) of a dict alone: the same keys, values and order as d, removed
# keys left out, a table of its own (changes to either stay apart), for
# plain keys and keys with a user __hash__; with keywords, or from a dict
# subclass, the usual update.
calls = []  # a user __hash__ records its calls (how many is not shown)


class Key:
    def __init__(self, n):
        self.n = n

    def __hash__(self):
        calls.append(self.n)
        return self.n % 3

    def __eq__(self, other):
        return isinstance(other, Key) and self.n == other.n

    def __repr__(self):
        return f"Key({self.n})"


class Sub(dict):
    pass


d = {"a": 1, "b": 2, "c": 3, 4: "four", 5.5: [7], None: 0, True: "t"}
del d["b"]
d["b"] = 22
for k in range(10, 20):
    d[k] = k
for k in range(10, 18):
    del d[k]
e = dict(d)
print(e, e == d, list(e) == list(d), len(e))
e["z"] = 0
del e["a"]
d["y"] = 1
print(d)
print(e)
print("z" in d, "a" in e, e.get("y"), e[5.5] is d[5.5], e[1], e.get(None))

keys = [Key(i) for i in range(6)]
kd = {k: k.n for k in keys}
copied = dict(kd)
print(copied, copied[Key(4)], Key(9) in copied)

print(dict(d, extra=1) == {**d, "extra": 1}, dict({}, a=1), dict({}), dict(Sub(x=1)), type(dict(Sub(x=1))).__name__)


class Odd(dict):
    def keys(self):
        return ["a"]

    def __getitem__(self, k):
        return 99


print(dict(Odd(a=1, b=2)))
