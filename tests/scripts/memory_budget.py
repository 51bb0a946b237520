# The heap budget: an allocation past it raises MemoryError where it is made,
# the script catches it, and what it freed can be allocated again.
# expected: written by hand (CPython has no budget: it would grow until the
# system refused, so this .out is what CPython prints under a small ulimit)
# env: TPY_HEAP_BUDGET=64mb
import gc

print(issubclass(MemoryError, Exception), MemoryError.__mro__[1].__name__)


def fill(unit):
    held = []
    while True:
        held.append(unit())


# Each kind of growth, three times over: every round gets the room back.
cases = [
    ("strs", lambda: "x" * 1000000),
    ("lists", lambda: [0] * 2000000),
    ("bytes", lambda: (b"z" * 1000) * 500),
]
for name, unit in cases:
    for attempt in range(3):
        try:
            fill(unit)
        except MemoryError as e:
            print(name, attempt, type(e).__name__)

# One request larger than the whole budget fails at once, in place.
state = {"before": 1}
for make in (lambda: "y" * (10 ** 9), lambda: [None] * (10 ** 8), lambda: (b"q" * 1000) * (10 ** 6)):
    try:
        make()
        print("made")
    except MemoryError:
        state["after"] = 2
print(state)

# A handler inside the loop sees the loop go on with its own state intact.
seen = []
for i in range(3):
    try:
        big = "w" * (10 ** 9)
    except MemoryError:
        seen.append(i)
print(seen)

gc.collect()
print("end")
