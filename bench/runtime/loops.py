# Nested loops over range with integer arithmetic in a function's locals.
def main():
    total = 0
    for i in range(3000):
        for j in range(1000):
            total += (i * j) % 7
    return total


print(main())
