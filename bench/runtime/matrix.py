# Nested-list float arithmetic: matrix products, Gaussian elimination with
# pivoting, and Jacobi relaxation on a grid.
def matmul(a, b):
    n, m, p = len(a), len(b), len(b[0])
    bt = [[b[k][j] for k in range(m)] for j in range(p)]
    return [[sum(x * y for x, y in zip(row, col)) for col in bt] for row in a]


def solve(a, rhs):
    n = len(a)
    m = [row[:] + [rhs[i]] for i, row in enumerate(a)]
    for c in range(n):
        piv = max(range(c, n), key=lambda r: abs(m[r][c]))
        m[c], m[piv] = m[piv], m[c]
        pivot = m[c][c]
        for r in range(c + 1, n):
            f = m[r][c] / pivot
            row_r = m[r]
            row_c = m[c]
            for k in range(c, n + 1):
                row_r[k] -= f * row_c[k]
    x = [0.0] * n
    for r in range(n - 1, -1, -1):
        s = m[r][n]
        for k in range(r + 1, n):
            s -= m[r][k] * x[k]
        x[r] = s / m[r][r]
    return x


def relax(grid, steps):
    n = len(grid)
    for _ in range(steps):
        new = [row[:] for row in grid]
        for i in range(1, n - 1):
            for j in range(1, n - 1):
                new[i][j] = 0.25 * (grid[i - 1][j] + grid[i + 1][j] + grid[i][j - 1] + grid[i][j + 1])
        grid = new
    return grid


def main():
    n = 100
    a = [[((i * 7 + j * 13) % 17) / 5.0 + (10.0 if i == j else 0.0) for j in range(n)] for i in range(n)]
    b = [[((i + 2 * j) % 11) / 3.0 for j in range(n)] for i in range(n)]
    c = matmul(a, b)
    print("%.6f" % sum(sum(row) for row in c))
    x = solve(a, [float(i % 5) for i in range(n)])
    print("%.9f" % sum(x))
    grid = [[0.0] * 50 for _ in range(50)]
    for j in range(50):
        grid[0][j] = 100.0
    grid = relax(grid, 200)
    print("%.6f" % sum(grid[25]))


main()
