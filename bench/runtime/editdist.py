# Dynamic programming over strings: edit distance, longest common
# subsequence, and a spelling corrector choosing the nearest dictionary word.
def edit_distance(a, b):
    prev = list(range(len(b) + 1))
    for i, ca in enumerate(a, 1):
        cur = [i]
        for j, cb in enumerate(b, 1):
            cost = 0 if ca == cb else 1
            cur.append(min(prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + cost))
        prev = cur
    return prev[-1]


def lcs(a, b):
    table = [[0] * (len(b) + 1) for _ in range(len(a) + 1)]
    for i in range(1, len(a) + 1):
        row, up = table[i], table[i - 1]
        for j in range(1, len(b) + 1):
            if a[i - 1] == b[j - 1]:
                row[j] = up[j - 1] + 1
            else:
                row[j] = row[j - 1] if row[j - 1] > up[j] else up[j]
    out = []
    i, j = len(a), len(b)
    while i and j:
        if a[i - 1] == b[j - 1]:
            out.append(a[i - 1])
            i -= 1
            j -= 1
        elif table[i - 1][j] >= table[i][j - 1]:
            i -= 1
        else:
            j -= 1
    return "".join(reversed(out))


DICTIONARY = ("apple banana cherry orange grape melon lemon peach plum mango "
              "papaya guava kiwi lime coconut apricot fig date olive quince").split()


def correct(word):
    best = min(DICTIONARY, key=lambda w: (edit_distance(word, w), w))
    return best


def main():
    typos = ["aple", "bananna", "chery", "ornge", "grap", "meloon", "lemn", "peech",
             "plumm", "mngo", "papya", "gava", "kiw", "lme", "cocnut", "apricto"]
    fixed = [correct(t) for t in typos for _ in range(60)]
    print(fixed[::60])
    a = "ACCGGTCGAGTGCGCGGAAGCCGGCCGAA" * 4
    b = "GTCGTTCGGAATGCCGTTGCTCTGTAAA" * 4
    total = 0
    for _ in range(60):
        s = lcs(a, b)
        total += len(s)
    print(total, s[:20], edit_distance(a, b))


main()
