# User iterators: __iter__/__next__, the sequence protocol through
# __getitem__, delegation to instances, and awaiting objects with __await__.

class Countdown:
    def __init__(self, n):
        self.n = n
    def __iter__(self):
        return self
    def __next__(self):
        if self.n == 0:
            raise StopIteration("ignored value")
        self.n -= 1
        return self.n

print("-- __iter__ and __next__")
print([x for x in Countdown(3)])
c = Countdown(2)
print(c.__iter__() is c)
for x in c:
    print("item", x)
for x in c:
    print("never")

class Wrapper:
    def __init__(self, items):
        self.items = items
    def __iter__(self):
        for x in self.items:
            yield x * 2
print([x for x in Wrapper([1, 2, 3])])
a, *b = Wrapper("xy")
print(a, b)
print(4 in Wrapper([1, 2]), 5 in Wrapper([1, 2]))

class Broken:
    def __next__(self):
        raise KeyError("from __next__")
class GivesBroken:
    def __iter__(self):
        return Broken()
try:
    for x in GivesBroken():
        pass
except KeyError as e:
    print("KeyError passes through:", e)

class Plain:
    pass
try:
    for x in Plain():
        pass
except TypeError as e:
    print("TypeError:", e)

print("-- the sequence protocol")
class Squares:
    def __getitem__(self, i):
        if i >= 4:
            raise IndexError(i)
        return i * i
print([x for x in Squares()])
print(9 in Squares(), 10 in Squares())

class StopsWithStop:
    def __getitem__(self, i):
        if i == 2:
            raise StopIteration
        return "s" + repr(i)
print([x for x in StopsWithStop()])

class Fails:
    def __getitem__(self, i):
        if i == 1:
            raise ValueError("bad index " + repr(i))
        return i
try:
    for x in Fails():
        print("got", x)
except ValueError as e:
    print("ValueError:", e)

print("-- yield from an instance")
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
        if v == "stop":
            raise StopIteration("sent result")
        return "echo " + v
def delegate():
    r = yield from Echo()
    print("  result", r)
d = delegate()
print(d.send(None))
print(d.send("hi"))
try:
    d.send("stop")
except StopIteration:
    pass

print("-- throw and close reach an instance's throw and close")
class Target:
    def __iter__(self):
        return self
    def __next__(self):
        return "t"
    def throw(self, exc):
        print("  Target.throw", repr(exc))
        raise StopIteration("from throw")
    def close(self):
        print("  Target.close")
def over_target():
    r = yield from Target()
    print("  over_target got", r)
    yield "done"
t = over_target()
t.__next__()
print(t.throw(ValueError("v")))
t = over_target()
t.__next__()
print(t.close())

print("-- __await__")
class Ready:
    def __init__(self, v):
        self.v = v
    def __await__(self):
        return self.v
        yield
class Suspends:
    def __await__(self):
        got = yield "suspended"
        return "resumed with " + got
async def use():
    a = await Ready(1)
    b = await Suspends()
    return [a, b]
co = use()
print(co.send(None))
try:
    co.send("x")
except StopIteration as e:
    print("returned", e.args)
class BadAwait:
    pass
async def bad():
    await BadAwait()
try:
    bad().send(None)
except TypeError as e:
    print("TypeError:", e)
