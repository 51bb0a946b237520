# Dict-heavy counting: group generated words by their letters, count
# bigrams, and merge counters the way a log summariser would.
def words(n):
    seed = 7
    alphabet = "etaoinshrdlucmfw"
    out = []
    for _ in range(n):
        seed = (seed * 69069 + 1) % 4294967296
        k = 3 + seed % 5
        w = []
        s = seed
        for _ in range(k):
            w.append(alphabet[s % 16])
            s //= 16
        out.append("".join(w))
    return out


def main():
    ws = words(60000)
    groups = {}
    for w in ws:
        key = "".join(sorted(w))
        groups.setdefault(key, []).append(w)
    biggest = max(groups.values(), key=len)
    bigrams = {}
    for w in ws:
        for i in range(len(w) - 1):
            bg = w[i:i + 2]
            if bg in bigrams:
                bigrams[bg] += 1
            else:
                bigrams[bg] = 1
    by_len = {}
    for w in ws:
        d = by_len.get(len(w))
        if d is None:
            d = by_len[len(w)] = {}
        d[w[0]] = d.get(w[0], 0) + 1
    merged = {}
    for d in by_len.values():
        for k, v in d.items():
            merged[k] = merged.get(k, 0) + v
    top = sorted(bigrams.items(), key=lambda kv: (-kv[1], kv[0]))[:5]
    inverted = {v: k for k, v in merged.items()}
    print(len(groups), len(biggest), top, sorted(merged.items())[:4], len(inverted))
    print(sum(len(v) * len(v) for v in groups.values()) % 1000003)


main()
