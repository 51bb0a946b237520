# Features that meet across areas: iteration of built-in kinds feeding
# methods, user special methods reaching containers and builtins.
# expected: written by hand (a subclass of list builds a plain list, and an
# unhashable dict key names the dict, as this runtime defines; the rest is
# CPython's output)
class Key:
    def __init__(self, k):
        self.k = k
    def __eq__(self, other):
        return isinstance(other, Key) and self.k == other.k
    def __hash__(self):
        return hash(self.k)
    def __repr__(self):
        return f"Key({self.k!r})"

class Idx:
    def __init__(self, i):
        self.i = i
    def __index__(self):
        return self.i

d = {Key(1): "a", Key(2): "b"}
print(d[Key(1)], Key(2) in d, len({Key(1), Key(1), Key(3)}))
print(",".join("abc"), "-".join(str(i) for i in range(4)), list("héllo"))
print([1, 2, 3, 4][Idx(1)], "abcdef"[Idx(2):Idx(4)], list(range(Idx(3))))
print(sorted({"b": 1, "a": 2}), sorted("cab", reverse=True), max("hello"))
print(dict(zip("abc", range(3))), list(enumerate("xy", 1)), set("aab") == {"a", "b"})
words = "the quick the lazy the end".split()
counts = {}
for w in words:
    counts[w] = counts.get(w, 0) + 1
print(sorted(counts.items(), key=lambda kv: (-kv[1], kv[0])))
print("%s has %d items: %r" % ("list", 3, [1, 2]), "{0}-{1!r}-{k:>4}".format(1, "x", k=7))
print(f"{3.14159:.2f} {255:#x} {'s':^5}|", format(1234567, ","), str(b"ab", "ascii"))
def gen(n):
    for i in range(n):
        yield i * i
print(sum(gen(5)), list(map(lambda x: x + 1, gen(3))), any(x > 3 for x in gen(3)))
class Stack(list):
    pass
s = Stack([3, 1, 2])
s.sort()
print(s, type(s).__name__, isinstance(s, list))
try:
    {[1]: 2}
except TypeError as e:
    print("TypeError:", e)
print(int("  -42 "), float("1e3"), int(3.9), round(2.675, 2), divmod(-7, 2), 7 // -2, -7 % 3)
print("ß".upper(), "ΣΑΣ".lower(), "Hello World".swapcase(), "  x ".strip() + "|")
print(tuple(reversed([1, 2, 3])), [x for x in range(10) if x % 3 == 0], {x: x * x for x in range(3)})
