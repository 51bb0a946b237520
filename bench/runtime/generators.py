# Generator pipelines: chained generator functions and a generator expression.
def numbers(n):
    for i in range(n):
        yield i


def squares(it):
    for x in it:
        yield x * x


def evens(it):
    for x in it:
        if x % 2 == 0:
            yield x


def main():
    total = 0
    for _ in range(12):
        total += sum(evens(squares(numbers(150000))))
    total += sum(x % 7 for x in range(900000))
    return total


print(main())
