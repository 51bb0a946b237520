# Bound methods and callable instances called by built-ins (sorted and min
# keys, map, filter): the receiver goes first, wrong argument counts and
# defaults take the full binding, errors keep their traceback and context,
# and recursion through a bound method ends in RecursionError.
import sys


def outcome(thunk, message=True):
    try:
        return thunk()
    except Exception as e:
        return type(e).__name__ + (": " + str(e) if message else "")


class Box:
    def __init__(self, k):
        self.k = k

    def key(self, x):
        return (x * self.k) % 7

    def two(self, x, y):
        return x + y

    def dflt(self, x, y=100):
        return x + y + self.k

    def picky(self, x):
        if x == 3:
            raise ValueError("no threes from %d" % self.k)
        return x

    def __call__(self, x):
        return x * self.k


b = Box(3)
data = list(range(10))
print(sorted(data, key=b.key), min(data, key=b.key), max(data, key=Box(5).key))
print(list(map(b.key, data)), list(filter(b.key, data)), list(map(b, [1, 2])))
print(list(map(b.dflt, [1, 2])), list(map(b.two, [1, 2], [10, 20])))
print(outcome(lambda: list(map(b.two, [1])), False), outcome(lambda: sorted([1, 2], key=b.two), False))
print(outcome(lambda: list(map(b.key, [1], [2])), False), outcome(lambda: min([1, 2], key=b.dflt)))
print(outcome(lambda: sorted([1, 3, 2], key=b.picky)))
print(outcome(lambda: list(map(Box(8).picky, range(5)))))


# The error raised inside keeps the exception being handled there as its
# context.
def inner_fail(self, x):
    try:
        {}[x]
    except KeyError:
        raise RuntimeError("while handling %r" % x)


Box.fail = inner_fail
try:
    sorted([5], key=b.fail)
except RuntimeError as e:
    print(e, type(e.__context__).__name__, e.__context__)


# A bound method of a class with its own __eq__ and __lt__ as the sort
# key's result: those run from the sort as well.
class Rank:
    def __init__(self, v):
        self.v = v

    def __lt__(self, other):
        return self.v < other.v

    def __repr__(self):
        return "R%d" % self.v


class Ranker:
    def rank(self, x):
        return Rank(-x)


print(sorted([1, 3, 2], key=Ranker().rank), min([4, 8], key=Ranker().rank))


# Recursion through a bound method called by sorted: RecursionError, and
# the runtime goes on working.
class Deep:
    def down(self, n):
        return 0 if n == 0 else sorted([n - 1], key=self.down)[0] + 1


d = Deep()
print(d.down(40), outcome(lambda: d.down(10 ** 6))[:14], d.down(40))
sys.setrecursionlimit(60)
print(outcome(lambda: d.down(100))[:14], d.down(10))
