# Coroutines driven by hand with send(None): awaiting coroutines, errors
# through awaits, and what cannot be awaited.

async def value(x):
    return x

async def add(a, b):
    return await value(a) + await value(b)

def run(coro):
    try:
        coro.send(None)
    except StopIteration as e:
        return e.args
    print("suspended?")

print("-- results")
print(run(add(1, 2)))
print(run(value(None)))

async def chain(n):
    if n == 0:
        return "bottom"
    return await chain(n - 1) + "+"
print(run(chain(5)))

print("-- exceptions through awaits")
async def fails():
    raise KeyError("k")
async def handles():
    try:
        await fails()
    except KeyError as e:
        return "handled " + e.args[0]
print(run(handles()))
try:
    run(fails())
except KeyError as e:
    print("propagated", repr(e))

async def leaks():
    raise StopIteration("inside")
try:
    run(leaks())
except RuntimeError as e:
    print("RuntimeError:", e)

print("-- what cannot be awaited")
def plain_gen():
    yield 1
async def await_gen():
    await plain_gen()
async def await_int():
    await 5
for coro in [await_gen(), await_int()]:
    try:
        run(coro)
    except TypeError as e:
        print("TypeError:", e)

async def async_for_list():
    async for x in [1, 2]:
        pass
try:
    run(async_for_list())
except TypeError as e:
    print("TypeError:", e)

print("-- throw and close")
async def guarded():
    try:
        await value(1)
        return "normal"
    except ValueError:
        return "caught"
g = guarded()
print(g.close())
g = guarded()
try:
    g.throw(KeyError("into a fresh coroutine"))
except KeyError as e:
    print("raised", repr(e))
