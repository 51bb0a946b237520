# random over this runtime's xorshift64* generator: every runtime starts
# from the OS random source, seed(x) makes a run reproducible, seed() goes
# back to the OS source, the draw rules and their edges (the whole 64-bit
# range included), and the refusals.
# expected: written by hand (this runtime's own generator)
import random

MAX = 9223372036854775807  # the 64-bit limits (2**63 itself does not fit)
MIN = -MAX - 1


def draws():
    return [random.random(), random.randint(1, 6), random.randrange(100), random.uniform(2, 3),
            random.choice("abcdef"), random.randrange(-5, 5)]


for seed in (1, 0, -1, MAX, "text", b"bytes", bytearray(b"x"), 2.5, True):
    random.seed(seed)
    first = draws()
    random.seed(seed)
    print(repr(seed), first == draws())
random.seed(1)
one = draws()
random.seed(2)
print(one != draws())
random.seed("a")
a = draws()
random.seed("b")
print(a != draws())
random.seed(1)
random.seed()
print(one != draws())
random.seed(1)
random.seed(None)
print(one != draws())

random.seed(7)
xs = [random.random() for _ in range(2000)]
print(all(0 <= x < 1 for x in xs), min(xs) < 0.01, max(xs) > 0.99)
print(all(1 <= random.randint(1, 6) <= 6 for _ in range(500)), sorted({random.randint(1, 3) for _ in range(300)}))
print(sorted({random.randrange(5) for _ in range(300)}), sorted({random.randrange(3, 6) for _ in range(300)}),
      {random.randrange(0, 10, 5) for _ in range(500)} == set(range(10)))
print(random.randint(4, 4), random.randrange(-3, -2), random.randint(MIN, MIN), random.randint(MAX, MAX))
print(all(type(random.randint(MIN, MAX)) is int for _ in range(20)), random.randrange(MIN, MAX) < MAX)
big = {random.randint(MIN, MAX) > 0 for _ in range(200)}
print(sorted(big))
print(all(2 <= random.uniform(2, 3) < 3 for _ in range(100)), random.uniform(5, 5), random.uniform(True, 1))
print(random.choice({"a": 1}), random.choice([7]), random.choice((8,)), random.choice(range(9, 10)), random.choice({5}))

deck = list(range(20))
same = deck
random.shuffle(deck)
print(deck is same, sorted(deck) == list(range(20)), deck != list(range(20)))
t = (1, 2, 3)
print(random.shuffle(t), t, random.shuffle([1]), random.shuffle([]))
random.seed(3)
d1 = list(range(10))
random.shuffle(d1)
random.seed(3)
d2 = list(range(10))
random.shuffle(d2)
print(d1 == d2)

for f, args, exc in [(random.randint, (2, 1), ValueError), (random.randrange, (3, 3), ValueError),
                     (random.randrange, (0,), ValueError), (random.choice, ("",), IndexError),
                     (random.choice, ([],), IndexError), (random.randint, (1,), TypeError),
                     (random.randint, (1.5, 2), TypeError), (random.randrange, (), TypeError),
                     (random.randrange, (1, "2"), TypeError), (random.uniform, (1,), TypeError),
                     (random.uniform, ("1", 2), TypeError), (random.choice, (), TypeError),
                     (random.shuffle, (), TypeError), (random.choice, (5,), TypeError),
                     (random.seed, ([1],), TypeError)]:
    try:
        f(*args)
        print("no error", f, args)
    except exc as e:
        print(type(e).__name__ + ":", e)
