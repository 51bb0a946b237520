# time where this runtime has its own answers: sleep never blocks, the tick
# counters and their 64-bit wrap, the monotonic clocks, gmtime of values at
# and past the 64-bit limits, and strftime's free fields, unknown directives
# and refusals.
# expected: written by hand (these differ from CPython on purpose)
import sys
import time

MAX = 9223372036854775807  # the 64-bit limits (2**63 itself does not fit)
MIN = -MAX - 1

t0 = time.monotonic()
time.sleep(10)
time.sleep("anything", 1, 2)
print(time.monotonic() - t0 < 1, time.perf_counter is not time.monotonic, time.perf_counter() >= t0)
a = [time.monotonic() for _ in range(1000)]
print(a == sorted(a))
ms, us, now = time.ticks_ms(), time.ticks_us(), time.time()
print(type(ms).__name__, abs(ms / 1000 - now) < 5, abs(us / 1e6 - now) < 5)
print(time.ticks_diff(5, 7), time.ticks_diff(sys.maxsize, -1), time.ticks_diff(-sys.maxsize - 1, 1), time.ticks_diff(True, False))
for args in [(), (1,), (1.5, 2), (1, "2")]:
    try:
        time.ticks_diff(*args)
    except TypeError as e:
        print("TypeError:", e)

for s in [1e300, -1e300, float("nan"), MAX, MIN, float("inf")]:
    print(time.gmtime(s))
for s in ["0", b"0", [0]]:
    try:
        time.gmtime(s)
    except TypeError as e:
        print("TypeError:", e)
print(time.gmtime(None) >= time.gmtime(0), len(time.gmtime()), type(time.gmtime()).__name__)

t = (2024, 3, 5, 7, 8, 9, 1, 65, 0)
print(time.strftime("%Q %c %x %E %", t), time.strftime("%Z %z", t))
print(time.strftime("%F|%Y", (12, 3, 5, 0, 0, 0, 0, 1, 0)), time.strftime("%Y %m %d %H", (-5, -1, 0, -3, 0, 0, 0, 0, 0)))
print(time.strftime("%a %A %b %B %y %I %p %j", (-2024, 0, 40, 25, 61, 61, 9, 400, 7)))
print(time.strftime("%a %b", (2024, 13, 1, 0, 0, 0, -1, 1, 0)), time.strftime("%Y", [2024, 1, 1, 0, 0, 0, 0, 1, 0]))
print(len(time.strftime("%Y-%m-%d")), time.strftime("%Y", None) == time.strftime("%Y"))
for args in [(), (5,), ("%Y", (2024, 1, 1)), ("%Y", (2024, 1, 1, 0, 0, 0, 0, 1, 0, 0)), ("%Y", (2024, 1, 1, 0, 0, "0", 0, 1, 0)),
             ("%Y", (2024, 1, 1, 0, 0, 0.5, 0, 1, 0)), ("%Y", 5)]:
    try:
        time.strftime(*args)
    except TypeError as e:
        print("TypeError:", e)
