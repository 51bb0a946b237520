# Int results past 32 bits from every arithmetic road (the loop's operators,
# in-place forms, a chain broken by a call, builtins), kept through
# collections, used as dict and set keys and compared with ones made apart.
import gc


def lcg(x):
    return (x * 1103515245 + 12345) & 0xFFFFFFFF


def mixed(sig, s):
    # The chain is cut by calls: each step's int is made on its own.
    return (sig * 131 + len(s) + ord(s[0]) + ord(s[-1])) % 1000000007


made = []
x = 7
sig = 0
for i in range(3000):
    x = lcg(x)
    sig = mixed(sig, "abc"[: i % 3 + 1])
    y = x
    y *= 3
    y -= 2**31
    made.append((x, sig, y, -x - 2**32, abs(-x) << 3, sum([x, x, 2**33])))
    if i % 500 == 0:
        gc.collect()

gc.collect()
print(made[0], made[-1])
print(sum(t[0] for t in made) % 1000003, sum(t[2] for t in made) % 1000003)
keys = {}
for t in made:
    keys[t[0]] = keys.get(t[0], 0) + 1
print(len(keys), len(set(t[3] for t in made)), len(set(t[4] for t in made)))
# The same values made again equal and hash as the kept ones.
again = 7
hits = 0
for i in range(3000):
    again = lcg(again)
    hits += again in keys and int(str(again)) == made[i][0] and hash(again) == hash(made[i][0])
print(hits)
# The ends of 64 bits are made without passing them (this runtime's ints
# stop there).
edges = [2**31, -2**31 - 1, 2**31 - 1 + 1, 2**62, -(2**62), (2**62 - 1) * 2 + 1, -(2**62) * 2]
print([e + 0 for e in edges], [type(e * 1).__name__ for e in edges])
print([(e // 3, e % 7, e > 2**31, -e) for e in edges[:6]])
