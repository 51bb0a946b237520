# async with and async for driven by hand: __aexit__ is awaited on every
# way out of the body (normal end, exception, return, break, continue), and
# async for steps a user async iterator until StopAsyncIteration.

class Suspend:
    def __await__(self):
        yield "tick"

class Manager:
    def __init__(self, name):
        self.name = name
    async def __aenter__(self):
        print("  enter", self.name)
        await Suspend()
        return self.name
    async def __aexit__(self, cls, exc, tb):
        print("  exit", self.name, cls.__name__ if cls else None)
        await Suspend()
        return cls is KeyError

def run(coro):
    ticks = 0
    while True:
        try:
            coro.send(None)
            ticks += 1
        except StopIteration as e:
            return ticks, e.args

async def normal():
    async with Manager("normal") as n:
        print("  body of", n)
    return "after"
print(run(normal()))

async def swallowed():
    async with Manager("swallowing"):
        raise KeyError("k")
    return "swallowed"
print(run(swallowed()))

async def propagated():
    async with Manager("propagating"):
        raise ValueError("v")
try:
    run(propagated())
except ValueError as e:
    print("ValueError:", e)

async def returns():
    async with Manager("returning"):
        return "returned from the body"
print(run(returns()))

async def loops():
    out = []
    for i in [1, 2, 3]:
        async with Manager("loop " + repr(i)):
            if i == 1:
                continue
            if i == 2:
                break
        out.append("never")
    return out
print(run(loops()))

async def nested():
    async with Manager("outer"), Manager("inner"):
        return "nested"
print(run(nested()))

class Ticker:
    def __init__(self, n):
        self.n = n
    def __aiter__(self):
        return self
    async def __anext__(self):
        await Suspend()
        if self.n == 0:
            raise StopAsyncIteration
        self.n -= 1
        return self.n

async def consume():
    got = []
    async for v in Ticker(3):
        got += [v]
    else:
        got += ["else"]
    async for v in Ticker(5):
        if v == 3:
            break
        got += [v]
    return got
print(run(consume()))

async def not_async_iterable():
    async for v in Ticker:
        pass
try:
    run(not_async_iterable())
except TypeError as e:
    print("TypeError:", e)
