# Numbers: integer and float arithmetic, big integers, divmod, powers,
# conversions to and from text, and math functions.
import math


def primes(n):
    sieve = [True] * (n + 1)
    sieve[0] = sieve[1] = False
    for i in range(2, int(n ** 0.5) + 1):
        if sieve[i]:
            for j in range(i * i, n + 1, i):
                sieve[j] = False
    return [i for i in range(n + 1) if sieve[i]]


def gcd(a, b):
    while b:
        a, b = b, a % b
    return a


def collatz(n):
    steps = 0
    while n != 1:
        n = n // 2 if n % 2 == 0 else 3 * n + 1
        steps += 1
    return steps


def integrate(f, a, b, n):
    h = (b - a) / n
    s = 0.5 * (f(a) + f(b))
    for i in range(1, n):
        s += f(a + i * h)
    return s * h


def main():
    ps = primes(60000)
    print(len(ps), ps[-1])
    print(sum(gcd(i, 360) for i in range(1, 30000)))
    print(max(collatz(i) for i in range(1, 8000)))
    print(round(integrate(math.sin, 0.0, math.pi, 40000), 6), round(integrate(lambda x: x * x, 0, 1, 40000), 6))
    big = 1
    for i in range(1, 20):
        big *= i
    fact = 1
    for i in range(1, 30000):
        fact = fact * i % 1000003
    print(len(str(big)), fact, big.bit_length(), (big >> 10) & 0xFFFF)
    print(pow(3, 1000, 10 ** 9 + 7), divmod(-17, 5), -17 // 5, -17 % 5, 7.5 // 2, 7.5 % 2)
    acc = 0.0
    for i in range(1, 50000):
        acc += math.sqrt(i) * 0.5 - i / 3.0 + (i % 7) ** 2
    print(round(acc, 3), math.floor(-2.5), math.ceil(2.1), abs(-3), round(2.675, 2))
    vals = [int(str(i * 37)) + float(f"{i}.25") for i in range(20000)]
    print(sum(vals), hex(255), int("ff", 16), bin(10), oct(8), float("1e-3"), 1 / 3)
    bits = 0
    for i in range(40000):
        bits ^= (i << 3) | (i >> 2)
        bits &= 0xFFFFFF
    print(bits, (1 << 60) - 1 > 2 ** 59, 10 ** 17 // 3, -(10 ** 17) // 7)


main()
