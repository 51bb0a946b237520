# A 10,000-signal fan-out/fan-in graph: 100 group memos each sum 100 signals
# scaled by one shared signal (the fan-out), a total memo sums the groups
# (the fan-in), and one effect records the total. 1,000 updates, each a
# batch of writes to 10 signals; every tenth also changes the scale.
# Runs on _core under tpy and on the plain-Python pysignals under CPython.
try:
    import _core as rx
except ImportError:
    import pysignals as rx

import time

N, GROUP, UPDATES = 10000, 100, 1000
t0 = time.perf_counter()

signals = [rx.Signal(i % 7) for i in range(N)]
scale = rx.Signal(1)

def group_sum(start):
    chunk = signals[start:start + GROUP]
    def compute():
        k = scale()
        total = 0
        for s in chunk:
            total += s()
        return total * k
    return compute

groups = [rx.Memo(group_sum(g)) for g in range(0, N, GROUP)]

def total_sum():
    t = 0
    for g in groups:
        t += g()
    return t

total = rx.Memo(total_sum)
seen = []
rx.Effect(lambda: total(), lambda v, old: seen.append(v))

t1 = time.perf_counter()
seed = 12345
checksum = 0
for step in range(UPDATES):
    rx.begin_batch()
    for _ in range(10):
        seed = (seed * 1103515245 + 12345) % 2147483648
        s = signals[seed % N]
        s.set(s.peek() + 1)
    if step % 10 == 0:
        scale.set(scale.peek() % 3 + 1)
    rx.end_batch()
    checksum = (checksum * 31 + seen[-1]) % 1000000007

t2 = time.perf_counter()
print(len(seen), seen[-1], checksum)
print("time build %.6f" % (t1 - t0))
print("time updates %.6f" % (t2 - t1))
