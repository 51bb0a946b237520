# len() of every built-in container, written as a plain call, through
# another name, with a starred argument and from native code, agrees;
# classes with their own __len__, a shadowed len and bad __len__ results
# keep their behaviour.

def attempt(f):
    try:
        return repr(f())
    except (TypeError, ValueError, OverflowError, NameError) as e:
        return f"{type(e).__name__}: {e}"


class Sized:
    def __init__(self, n):
        self.n = n

    def __len__(self):
        return self.n


things = ([], [1, 2, 3], (), (1,), "", "héllo", b"ab", bytearray(b"xyz"), {}, {1: 2}, set(),
          {1, 2}, frozenset({3}), range(0), range(10), range(10, 0, -3), range(2 ** 40),
          Sized(4), Sized(True), Sized(-1), Sized(2 ** 62),
          2 ** 62, 5, None, 1.5, range(-2 ** 62, 2 ** 62 + 5))
alias = len
for t in things:
    row = [attempt(lambda: len(t)), attempt(lambda: alias(t)), attempt(lambda: len(*[t])),
           attempt(lambda: list(map(len, [t])))]
    print(type(t).__name__, row[0], "same" if len(set(row[:3])) == 1 and row[3] in (f"[{row[0]}]", row[0]) else row)

total = 0
for i in range(1000):
    total += len("ab" * (i % 5)) + len([0] * (i % 3)) + len({i % 7: 0})
print(total)


def shadowed():
    len = lambda v: "mine"
    return len([1, 2])


print(shadowed())
len = lambda v: "global"
print(len([1]))
del len
print(len([1, 2, 3, 4]))
