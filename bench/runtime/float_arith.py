# Float arithmetic: a midpoint-rule integral of 4 / (1 + x^2) (pi) and a
# damped oscillator stepped with Euler's method.
def integral(n):
    h = 1.0 / n
    s = 0.0
    for i in range(n):
        x = (i + 0.5) * h
        s += 4.0 / (1.0 + x * x)
    return s * h


def oscillator(steps):
    x, v, dt = 1.0, 0.0, 0.001
    for _ in range(steps):
        a = -4.0 * x - 0.001 * v
        v += a * dt
        x += v * dt
    return x


print(f"{integral(2400000):.12f} {oscillator(1200000):.12f}")
