# The iteration built-ins and the natives that consume iterables: map,
# filter, zip, enumerate, reversed and iter(callable, sentinel) over lists,
# tuples, ranges, strs, dicts and generators, drained by for loops, list(),
# tuple(), sum(), min/max, sorted(), any/all, set(), dict() and str.join.
class Countdown:
    def __init__(self, n):
        self.n = n

    def __iter__(self):
        return self

    def __next__(self):
        if self.n <= 0:
            raise StopIteration
        self.n -= 1
        return self.n


def gen(xs):
    for x in xs:
        yield x


def square(x):
    return x * x


def odd(x):
    return x % 2


def loops(nums, words, table):
    t = 0
    for v in map(abs, nums):
        t += v
    for v in map(square, nums):
        t += v
    for v in map(lambda x: x + 1, range(len(nums))):
        t += v
    for n in map(len, words):
        t += n
    for w in map(str.upper, words):
        t += len(w)
    for v in map(int, map(str, nums)):
        t += v
    for v in map(max, nums, nums[:50]):
        t += v
    for v in filter(odd, nums):
        t += v
    for v in filter(None, nums):
        t += 1
    for v in filter(abs, gen(nums)):
        t += 1
    for a, b in zip(nums, words):
        t += a + len(b)
    for p in zip(nums, range(100), gen(words)):
        t += p[0]
    for (p,) in zip(gen(nums)):
        t += p
    for i, w in enumerate(words):
        t += i
    for p in enumerate(gen(nums), 1):
        t += p[0]
    for k in table:
        t += table[k]
    for k, v in table.items():
        t += v
    for v in reversed(nums):
        t += v
    for c in "iteration over a str":
        t += ord(c)
    for v in Countdown(200):
        t += v
    return t


def consumers(nums, words, table):
    t = sum(map(abs, nums)) + sum(x * 2 for x in nums) + sum(filter(odd, nums))
    t += len(list(map(square, nums))) + len(tuple(zip(nums, words)))
    t += max(map(abs, nums)) + min(x for x in nums if x > 0)
    t += len(sorted(map(abs, nums))) + len(set(map(odd, nums)))
    t += len(dict(zip(words, nums))) + len(dict(enumerate(words)))
    t += len(",".join(map(str, nums))) + len("".join(w for w in words))
    t += any(x > 10**6 for x in nums) + all(map(abs, nums[1:]))
    t += len(list(reversed(words))) + len(list(table.values()))
    it = iter(nums)
    t += sum(iter(lambda: next(it), 7))
    return t


def main():
    nums = [(i * 37) % 101 - 50 for i in range(600)]
    words = ["w%d" % (i % 13) for i in range(600)]
    table = {w: i for i, w in enumerate(words)}
    t = 0
    for _ in range(150):
        t += loops(nums, words, table) + consumers(nums, words, table)
    print(t)


main()
