# `not` in front of a jump (if, while, elif, a conditional expression) and
# as a value, for the kinds whose truth needs no call next to those that run
# __bool__ or __len__, raise, or return a non-bool.


class B:
    def __init__(self, v):
        self.v = v

    def __bool__(self):
        print("  __bool__", self.v)
        return self.v


class N:
    def __len__(self):
        return 0


class Bad:
    def __bool__(self):
        raise ValueError("no truth")


class NotBool:
    def __bool__(self):
        return 1


gone = {1: 2, 3: 4}
del gone[1]
del gone[3]
VALUES = [True, False, 0, 1, -1, 2**31 - 1, -2**31, 2**40, None, 0.0, -0.0, 2.5,
          "", "x", "é", [], [0], (), (0,), {}, {0: 0}, gone, set(), {0}, frozenset(),
          frozenset({1}), b"", b"x", range(0), range(1), B(True), B(False), N()]


def label(v):
    return type(v).__name__ if type(v).__module__ == "__main__" else repr(v)


def forms(v):
    out = []
    if not v:
        out.append("if")
    if not not v:
        out.append("ifnn")
    out.append("t" if not v else "f")
    n = 0
    while not v and n < 2:
        n += 1
    out.append(n)
    if v:
        out.append("v")
    elif not v:
        out.append("elif")
    out.append(not v)
    out.append(not not v)
    return out


for v in VALUES:
    print(label(v), forms(v))

for v in (Bad(), NotBool()):
    for f in (lambda: 1 if not v else 0, lambda: not v):
        try:
            print(f())
        except ValueError as e:
            print("ValueError", e)
        except TypeError:
            print("TypeError")  # the runtime's own text differs


def first_unseen(seen):
    # The loop shape of a cycle walk: `while not` over list items.
    j = 0
    while not seen[j]:
        seen[j] = True
        j = (j * 5 + 1) % len(seen)
    return j, seen.count(True)


print(first_unseen([False] * 8), first_unseen([0, 0, 1, 0]), first_unseen([None, 3]))


def drain(queue, seen):
    # `while queue:` and `if not seen:` over containers that change size.
    out = []
    while queue:
        x = queue.pop()
        if not seen:
            seen[x] = 1
        elif not (x in seen):
            seen[x] = len(seen)
        out.append(x)
    return out, seen, not queue, not not seen


print(drain([3, 1, 2, 1], {}), drain([], {}), drain(list("ab"), {"c": 0}))
