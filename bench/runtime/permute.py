# Slicing and permutation work: next-permutation by slice reversal,
# permutation ranks, rotations, cycle decompositions, perfect shuffles
# built from slices, and a sliding-window search over lists.
def next_perm(p):
    i = len(p) - 2
    while i >= 0 and p[i] >= p[i + 1]:
        i -= 1
    if i < 0:
        return False
    j = len(p) - 1
    while p[j] <= p[i]:
        j -= 1
    p[i], p[j] = p[j], p[i]
    p[i + 1:] = p[i + 1:][::-1]
    return True


def rank(p):
    r = 0
    items = sorted(p)
    for v in p:
        k = items.index(v)
        r = r * len(items) + k
        items = items[:k] + items[k + 1:]
    return r


def cycles(p):
    seen = [False] * len(p)
    out = []
    for s in range(len(p)):
        if seen[s]:
            continue
        c = []
        j = s
        while not seen[j]:
            seen[j] = True
            c.append(j)
            j = p[j]
        out.append(len(c))
    return out


def riffle(deck):
    half = len(deck) // 2
    out = [0] * len(deck)
    out[::2] = deck[:half]
    out[1::2] = deck[half:]
    return out


def rotate(xs, k):
    k %= len(xs)
    return xs[k:] + xs[:k]


def best_window(xs, w):
    best = None
    at = 0
    for i in range(len(xs) - w + 1):
        s = sum(xs[i:i + w])
        if best is None or s > best:
            best, at = s, i
    return best, at


def main():
    p = list(range(8))
    count = 0
    rank_sum = 0
    cyc = 0
    while True:
        count += 1
        if count % 7 == 0:
            rank_sum += rank(p)
        cyc += len(cycles(p))
        if not next_perm(p):
            break
    print(count, rank_sum, cyc)
    deck = list(range(52))
    order = 0
    d = riffle(deck)
    order = 1
    while d != deck:
        d = riffle(d)
        order += 1
    print(order)
    xs = [(i * 7919) % 101 - 50 for i in range(3000)]
    acc = 0
    for k in range(0, 3000, 19):
        r = rotate(xs, k)
        b, at = best_window(r[:400], 25)
        acc += b * 1000 + at
        acc += sum(r[::97]) + r[-1] - r[0]
    print(acc)
    words = ["alpha", "beta", "gamma", "delta", "epsilon", "zeta"]
    sig = 0
    for i in range(120000):
        w = words[i % 6]
        s = w[1:] + w[:1]
        t = s[::-1][:3]
        sig = (sig * 131 + len(t) + ord(t[0]) + ord(s[-1])) % 1000000007
    print(sig)


main()
