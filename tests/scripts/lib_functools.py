# functools: wraps, partial, reduce, lru_cache / cache and cmp_to_key.
import functools

def deco(fn):
    @functools.wraps(fn)
    def inner(*a):
        return fn(*a) + 1
    return inner

@deco
def base(x):
    "the doc"
    return x * 2

print(base(3), base.__name__, base.__doc__, base.__wrapped__(3))

add = functools.partial(lambda a, b, c=0, d=0: (a, b, c, d), 1, c=5)
print(add(2), add(2, c=6, d=7), add.args, add.func(9, 9))

print(functools.reduce(lambda a, b: a * b, [1, 2, 3, 4]))
print(functools.reduce(lambda a, b: a + b, [5], 10), functools.reduce(lambda a, b: a + b, [], 7))
print(functools.reduce(lambda a, b: a + [b], "abc", []))
try:
    functools.reduce(lambda a, b: a, [])
except TypeError as e:
    print(e)

calls = []

@functools.lru_cache
def bare(n):
    calls.append(n)
    return n * n

@functools.lru_cache(maxsize=32)
def called(a, b):
    calls.append((a, b))
    return a + b

print(bare(4), bare(4), called(1, 2), called(1, 2), called(2, 1), calls)
print(bare.__name__, bare.__wrapped__(5))
bare.cache_clear()
bare(4)
print(calls)

# A bounded cache evicts the least recently used entry.
seen = []

@functools.lru_cache(maxsize=2)
def small(n):
    seen.append(n)
    return n

for n in [1, 2, 1, 3, 1, 2, 3, 3]:
    small(n)
print(seen)

# maxsize=None and cache keep everything.
kept = []

@functools.lru_cache(maxsize=None)
def unbounded(n):
    kept.append(n)
    return n

@functools.cache
def cached(n):
    kept.append(-n)
    return n

for n in list(range(200)) + list(range(200)):
    unbounded(n)
    cached(n)
print(len(kept))

zero = []

@functools.lru_cache(maxsize=0)
def nocache(n):
    zero.append(n)
    return n

nocache(1)
nocache(1)
print(zero)

@functools.lru_cache(maxsize=3)
def fib(n):
    return n if n < 2 else fib(n - 1) + fib(n - 2)

print(fib(60))

def compare(a, b):
    return (a % 10) - (b % 10)

print(sorted([23, 11, 42, 7, 35], key=functools.cmp_to_key(compare)))
print(sorted(["bb", "a", "ccc"], key=functools.cmp_to_key(lambda a, b: len(a) - len(b))))
try:
    bare([1])
except TypeError:
    print("unhashable argument")
