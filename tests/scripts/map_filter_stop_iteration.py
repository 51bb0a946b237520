# A StopIteration raised by the function map or filter calls (or by iter's
# callable) ends that iterator quietly, as one from any __next__ does,
# whoever consumes it; inside a generator it still becomes RuntimeError.


def upto(limit):
    def f(x):
        if x >= limit:
            raise StopIteration(x)
        return x * 10
    return f


def keep(x):
    if x == 4:
        raise StopIteration
    return x % 2


f = upto(3)
print(list(map(f, range(6))), tuple(map(f, [0, 5])), sum(map(f, range(9))))
print(list(filter(keep, range(9))), sorted(filter(keep, [3, 1, 4, 5])))
print(list(map(lambda a, b: f(a + b), range(5), range(5))), dict(zip("abc", map(f, range(9)))))
print(list(enumerate(map(f, range(5)))), list(zip(map(f, range(9)), "xyzw")), set(map(upto(2), [0, 1, 2])))
out = []
for v in map(f, range(9)):
    out.append(v)
print(out, [v for v in map(f, range(9))], any(map(f, [5])), max(map(f, range(9))), "".join(map(str, filter(keep, range(9)))))

# The iterator is not spent: the next step calls the function again.
m = map(f, [0, 7, 1, 2, 9, 2])
print(list(m), list(m), list(m), list(m))
flt = filter(keep, [1, 4, 3])
print(list(flt), list(flt))

# next() reports the end as StopIteration.
try:
    next(map(f, [8]))
except StopIteration:
    print("next: StopIteration")

# yield from treats it as the subiterator's end.
def delegate():
    yield from map(f, range(9))
    yield "after"
print(list(delegate()))

# iter(callable, sentinel) ends on it too, for good.
left = [1, 2]
def take():
    if not left:
        raise StopIteration
    return left.pop()
it = iter(take, None)
print(list(it))
left.append(3)
print(list(it))

# A generator does not let it out: RuntimeError, as ever.
def gen():
    yield f(1)
    yield f(5)
for make in (gen, lambda: (f(x) for x in range(9))):
    try:
        print(list(make()))
    except RuntimeError as e:
        print("RuntimeError:", e, type(e.__cause__).__name__)
# A generator's own StopIteration inside map's function is one too.
try:
    print(list(map(lambda x: next(iter([])), [1])), list(map(next, [iter([1]), iter([]), iter([2])])))
except StopIteration:
    print("escaped")

# Other exceptions still propagate; so does StopIteration where no
# iterator is being stepped.
def boom(x):
    raise ValueError(x)
for thunk in (lambda: list(map(boom, [1])), lambda: list(filter(boom, [2])), lambda: sorted([1, 2], key=upto(0)), lambda: f(7)):
    try:
        thunk()
    except (ValueError, StopIteration) as e:
        print(type(e).__name__, e.args)
