# N-queens by backtracking with sets of attacked columns and diagonals,
# plus a permutation-based check for the small boards.
def solve(n):
    count = 0
    cols = set()
    diag1 = set()
    diag2 = set()
    placed = []

    def place(row):
        nonlocal count
        if row == n:
            count += 1
            return
        for c in range(n):
            if c in cols or (row + c) in diag1 or (row - c) in diag2:
                continue
            cols.add(c)
            diag1.add(row + c)
            diag2.add(row - c)
            placed.append(c)
            place(row + 1)
            placed.pop()
            cols.remove(c)
            diag1.remove(row + c)
            diag2.remove(row - c)

    place(0)
    return count


def permutations(items):
    if len(items) <= 1:
        yield items[:]
        return
    for i in range(len(items)):
        rest = items[:i] + items[i + 1:]
        for p in permutations(rest):
            yield [items[i]] + p


def by_permutations(n):
    found = 0
    for p in permutations(list(range(n))):
        if len(set(p[i] + i for i in range(n))) == n and len(set(p[i] - i for i in range(n))) == n:
            found += 1
    return found


def main():
    results = [solve(n) for n in range(4, 11)]
    print(results)
    print([by_permutations(n) for n in range(4, 9)])


main()
