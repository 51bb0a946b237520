# expected: written by hand
# Where user iteration differs from CPython on purpose: iter() does not
# check that __iter__ returned an iterator (the error comes at the first
# step instead, naming the object), and yield from over an instance drops
# the value of the StopIteration its __next__ raises (only a send() that
# raises StopIteration gives its value as the result).

class NoNext:
    def __iter__(self):
        return self
try:
    for x in NoNext():
        pass
except TypeError as e:
    print("TypeError:", e)

class Echo:
    def __init__(self):
        self.n = 0
    def __iter__(self):
        return self
    def __next__(self):
        self.n += 1
        if self.n > 2:
            raise StopIteration("dropped")
        return "next" + repr(self.n)
    def send(self, v):
        raise StopIteration("from send " + v)
def delegate(first):
    r = yield from Echo()
    print("  result", r)
d = delegate(None)
print(d.send(None))
print(d.send(None))
try:
    d.send(None)
except StopIteration:
    pass
d = delegate(None)
print(d.send(None))
try:
    d.send("v")
except StopIteration:
    pass

class IterableError(Exception):
    def __iter__(self):
        yield "from an exception's __iter__"
    def __next__(self):
        return "never used"
print([x for x in IterableError()])
iterator_next = type([].__iter__()).__next__
try:
    iterator_next(IterableError())
except TypeError as e:
    print("TypeError:", e)
print(iterator_next(Echo()))
