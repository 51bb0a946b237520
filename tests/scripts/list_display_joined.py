# A list display added to a list (y + [a, b], and [a, b] + y with y a
# local), which the loop makes as one list: the same items as a list built
# by extend, always a new list, and the ordinary path's answers for a right
# side that is not a list, an unbound local and a display that is not
# followed by +.

def reference(*parts):
    out = []
    for p in parts:
        out.extend(p)
    return out


def shapes(a, b, y):
    return [a] + y, [a, b] + y, y + [a], y + [a, b, a], [] + y, y + [], [a] + [b]


def attempt(f):
    try:
        return f()
    except (TypeError, UnboundLocalError) as e:
        return type(e).__name__


differ = 0
for y in ([], [7], [7, 8, 9], list(range(40))):
    got = shapes(1, 2, y)
    want = (reference([1], y), reference([1, 2], y), reference(y, [1]), reference(y, [1, 2, 1]),
            reference(y), reference(y), [1, 2])
    if got != want:
        differ += 1
        print("differs", y, got)
    if any(r is y for r in got):
        print("result is the operand", y)
print("shapes", differ)


# The result is a list of its own: changing it leaves the operand alone.
y = [3, 4]
r = [1] + y
r.append(5)
print(r, y)


def right_other(t):
    return attempt(lambda: [1] + t), attempt(lambda: t + [1])


print(right_other((1,)), right_other("ab"), right_other(None), right_other(range(2)))


def unbound(flag):
    if flag:
        y = [1]
    return [0] + y


print(attempt(lambda: unbound(False)), unbound(True))


# Displays followed by other code than +, and + of other kinds.
def others(y, t):
    return [1] * 2, [1] - 0 if False else [y], [1] == y, t + (1,), [x for x in y] + [0]


print(others([1], (2,)))
ps = [[0]]
for i in range(1, 6):
    ps = [[i] + p for p in ps] + [p + [i] for p in ps]
print(len(ps), ps[:3], sum(map(sum, ps)))
