# Comparisons where this runtime differs from CPython on purpose: an int
# meets a float as a double (so 2**53 + 1 equals 2.0**53), and comparing
# self-containing or very deeply nested containers ends in this runtime's
# RecursionError instead of running out of native stack.
# expected: written by hand

def attempt(f):
    try:
        return repr(f())
    except RecursionError as e:
        return f"RecursionError: {e}"
    except TypeError as e:
        return f"TypeError: {e}"

MAX = 9223372036854775807
big = 2**53 + 1
print(big == 2.0**53, big != 2.0**53, big > 2.0**53, big <= 2.0**53, [big] == [2.0**53])
print(MAX == 2.0**63, MAX < 2.0**63, MAX >= 2.0**63, -MAX - 1 == -(2.0**63), {big: 1} == {big: 1})

a = [1]
a[0] = a
b = [1]
b[0] = b
d = {}
d[1] = d
e = {}
e[1] = e
print(attempt(lambda: a == a), attempt(lambda: [a] == [a]), attempt(lambda: a in [a]))
print(attempt(lambda: a == b), attempt(lambda: a != b), attempt(lambda: a < b))
print(attempt(lambda: d == e), attempt(lambda: d == d), attempt(lambda: (a,) == (b,)))

def nest(depth):
    x = []
    i = 0
    while i < depth:
        x = [x]
        i += 1
    return x

p = nest(3000)
q = nest(3000)
print(attempt(lambda: p == q), attempt(lambda: p < q), attempt(lambda: p in [q]))
print(attempt(lambda: nest(50) == nest(50)), attempt(lambda: nest(50) < nest(51)))
