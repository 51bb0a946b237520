# Conway's game of life on an unbounded board held as a set of tuples.
def step(live):
    counts = {}
    for (x, y) in live:
        for dx in (-1, 0, 1):
            for dy in (-1, 0, 1):
                if dx or dy:
                    key = (x + dx, y + dy)
                    counts[key] = counts.get(key, 0) + 1
    return {cell for cell, n in counts.items() if n == 3 or (n == 2 and cell in live)}


def main():
    glider_gun = [
        (1, 5), (1, 6), (2, 5), (2, 6), (11, 5), (11, 6), (11, 7), (12, 4), (12, 8), (13, 3), (13, 9),
        (14, 3), (14, 9), (15, 6), (16, 4), (16, 8), (17, 5), (17, 6), (17, 7), (18, 6), (21, 3),
        (21, 4), (21, 5), (22, 3), (22, 4), (22, 5), (23, 2), (23, 6), (25, 1), (25, 2), (25, 6),
        (25, 7), (35, 3), (35, 4), (36, 3), (36, 4),
    ]
    live = set(glider_gun)
    for y in range(40, 60):
        for x in range(0, 60, 3):
            if (x * y) % 7 < 3:
                live.add((x, y))
    history = []
    for gen in range(900):
        live = step(live)
        if gen % 150 == 0:
            history.append(len(live))
    xs = [x for x, _ in live]
    ys = [y for _, y in live]
    print(len(live), history, min(xs), max(xs), min(ys), max(ys))


main()
