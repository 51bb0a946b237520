# Lists made after many short lists died (their item arrays are handed to
# the next lists) hold exactly their own items: slices with every step,
# concatenations and literals of lengths 0 to 12, from dead lists that were
# full, shrunk by pop or grown by append; no two new lists share an array.
import gc

src = list(range(100, 112))
tup = tuple(src)


def churn():
    dead = []
    for n in range(13):
        for _ in range(50):
            a = list(range(n))
            if n > 2:
                a.pop()
                a.pop()
            elif n:
                a.append(-1)
            dead.append(a)
    dead = None
    gc.collect()


def made(n):
    # Every way of making a list of n items, each with its own expected value.
    yield "slice", src[:n], list(tup[:n])
    yield "slice from end", src[len(src) - n:], [src[i] for i in range(len(src) - n, len(src))]
    yield "reversed", src[n - 1::-1] if n else [], [src[i] for i in range(n - 1, -1, -1)]
    yield "step 2", src[: 2 * n: 2][:n], [src[i] for i in range(0, min(2 * n, 12), 2)][:n]
    half = n // 2
    yield "concat", src[:half] + src[half:n], list(tup[:n])
    yield "literal", [*tup[:n]], list(tup[:n])


bad = 0
for round_ in range(3):
    churn()
    keep = []
    for n in range(13):
        for name, got, want in made(n):
            if got != want or len(got) != len(want):
                bad += 1
                print("wrong", round_, n, name, got, want)
            keep.append(got)
    # Changing one list changes no other: each has an array of its own.
    for i, lst in enumerate(keep):
        lst.append(i)
    ids = [lst[-1] for lst in keep]
    if ids != list(range(len(keep))):
        bad += 1
        print("shared arrays in round", round_)
    print(round_, len(keep), sum(len(x) for x in keep))
print("wrong lists", bad)

# A list assigned to a reversed slice of itself, after a collection.
churn()
p = list(range(9))
for k in range(1, 9):
    p[:k + 1] = p[k::-1]
print(p)
q = [1, 2, 3]
q[:] = q[::-1] + q
print(q, q[1:] + q[:1], q[-2::-2])
