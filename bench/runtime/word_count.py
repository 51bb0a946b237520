# Dict word counts over a generated text: split, get/set, sorted by count.
WORDS = "alpha beta gamma delta epsilon zeta eta theta iota kappa lambda mu nu xi omicron pi".split()


def make_text(n):
    seed = 12345
    out = []
    for _ in range(n):
        seed = (seed * 1103515245 + 12345) % 2147483648
        out.append(WORDS[(seed >> 16) % len(WORDS)])
    return " ".join(out)


def main():
    text = make_text(150000)
    counts = {}
    for _ in range(3):
        for w in text.split():
            counts[w] = counts.get(w, 0) + 1
    ranked = sorted(counts.items(), key=lambda kv: (-kv[1], kv[0]))
    return len(counts), ranked[:3], ranked[-1]


print(main())
