# A generator's return value travels in the StopIteration whether it is
# driven by next() or by its own __next__.


def gen(value):
    yield 1
    return value


for drive in (next, lambda g: g.__next__()):
    for value in (42, None, (1, 2)):
        g = gen(value)
        drive(g)
        try:
            drive(g)
        except StopIteration as e:
            print(e.value, e.args)
        try:
            drive(g)
        except StopIteration as e:
            print("again", e.value, e.args)
print(next(iter([]), "default"))
try:
    iter([]).__next__()
except StopIteration as e:
    print("list iterator", e.value, e.args)
