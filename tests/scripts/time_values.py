# time.gmtime and time.strftime where this runtime and CPython agree (UTC,
# the C locale; the .out is made with TZ=UTC): calendar conversion across
# leap years, negative times and far dates, and every directive of the
# table.
import time

for s in [0, -1, 86399, 86400, 951782400, 951868800, 1709251200, 1700000000, 1e9 + 0.75, -86401.5,
          4102444800, 253402300799, -2208988800, -62135596800, 1.9, -0.1, True]:
    print(s, tuple(time.gmtime(s)))

directives = "aAbBdmyYHIMSpjDFTnth%Zz"
for t in [(2024, 3, 5, 7, 8, 9, 1, 65, 0), (1999, 12, 31, 23, 59, 59, 4, 365, 0), (2000, 1, 1, 0, 0, 0, 5, 1, 0),
          (2023, 6, 15, 12, 30, 5, 3, 166, 0), (2021, 9, 4, 13, 1, 2, 5, 247, 0), (1970, 1, 1, 0, 0, 0, 3, 1, 0)]:
    print(t, [time.strftime("%" + d, t) for d in directives])
    print(time.strftime("%Y-%m-%d %H:%M:%S", t), time.strftime("%a, %d %b %Y %H:%M:%S GMT", t))
print(time.strftime("%I %p", (2024, 1, 1, 0, 0, 0, 0, 1, 0)), time.strftime("%I %p", (2024, 1, 1, 13, 0, 0, 0, 1, 0)),
      time.strftime("%I %p", (2024, 1, 1, 12, 0, 0, 0, 1, 0)))
print(time.strftime("100%", (2024, 1, 1, 0, 0, 0, 0, 1, 0)), time.strftime("no directives", (2024, 1, 1, 0, 0, 0, 0, 1, 0)),
      time.strftime("", (2024, 1, 1, 0, 0, 0, 0, 1, 0)), time.strftime("é %Y", (2024, 1, 1, 0, 0, 0, 0, 1, 0)))
for s in [0, 951782400, 1e9]:
    t = time.gmtime(s)
    print(time.strftime("%Y-%m-%dT%H:%M:%S %j %a", t))
print(type(time.time()).__name__, time.time() > 1.6e9, type(time.monotonic()).__name__)
try:
    time.strftime("%Y", (2024, 1, 1))
except TypeError as e:
    print("TypeError")
