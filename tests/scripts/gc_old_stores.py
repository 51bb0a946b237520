# Old objects of the kinds the other collector tests leave out take new
# objects through every way of storing into them (a generator's frame, a
# class's namespace, a function's attributes, a module's globals, slices,
# in-place operators, updates, inserts, a store made while a native call runs a
# callback that allocates), with much allocation in between: what an old
# object is given must survive the collections that follow until read.
def churn(n):
    i = 0
    junk = None
    while i < n:
        junk = [i, (i, str(i))]
        i += 1
    return junk[0]


def keeper():
    held = []
    got = None
    while True:
        got = yield len(held)
        held.append([got, "gen"])
        if got == "dump":
            yield [h[0] for h in held[:-1]]


class Config:
    pass


def tagged():
    return 1


class Fault(Exception):
    pass


gen = keeper()
next(gen)
shelf = [None] * 8
board = {}
members = set()
pending = []
fault = Fault("old")
counts = [0]


def grow(i):
    churn(300)  # allocates while the native call that stores the result runs
    return [i, "grown"]


churn(30000)  # everything above is old now

for r in range(30):
    gen.send(("sent", r))
    setattr(Config, "c%d" % (r % 6), [r, "class"])
    setattr(tagged, "t%d" % (r % 4), [r, "func"])
    globals()["g%d" % (r % 5)] = [r, "global"]
    shelf[r % 8 : r % 8 + 1] = [[r, "slice"]]
    shelf += [[r, "iadd"]]
    board.update({("u", r % 7): [r, "update"]})
    board.setdefault(("s", r), [r, "setdefault"])
    board |= {("o", r % 3): [r, "ior"]}
    members.update([("m", r, str(r))])
    pending.insert(len(pending) // 2, (r, [r, "insert"]))
    fault.detail = [r, "exception"]
    shelf.extend(map(grow, range(r, r + 2)))
    board[("k", r)] = sorted([[r, "b"], [r, "a"]], key=lambda p: (churn(200), p[1])[1])
    counts[0] += 1
    churn(3000)

print("gen", gen.send("dump")[-3:])
print("class", sorted(getattr(Config, "c%d" % i) for i in range(6)))
print("func", [getattr(tagged, "t%d" % i) for i in range(4)])
print("globals", [globals()["g%d" % i] for i in range(5)])
print("shelf", shelf[:8], len(shelf), shelf[-4:])
print("board", sorted(v for k, v in board.items() if k[0] in "uo"))
print("setdefault", [board[("s", r)] for r in range(0, 30, 10)])
print("sorted", [board[("k", r)] for r in (0, 29)])
print("members", len(members), ("m", 29, "29") in members)
print("insert", sorted(pending)[:2], sorted(pending)[-1], len(pending))
print("fault", fault.detail, fault.args, counts)
