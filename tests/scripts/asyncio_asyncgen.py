# async for over async generators on the asyncio loop: inner awaits are
# passed through to the task, so other tasks run in between; the loop ends
# at StopAsyncIteration.
import asyncio

async def counter(name, n):
    for i in range(n):
        print(name, "makes", i)
        await asyncio.sleep(0)
        yield i
    print(name, "exhausted")

async def other():
    for i in range(4):
        print("other", i)
        await asyncio.sleep(0)

async def consume(name, n):
    got = []
    async for x in counter(name, n):
        got.append(x)
    return got

async def nested():
    async def pairs():
        async for x in counter("inner", 3):
            yield x, x * x
    got = []
    async for p in pairs():
        got.append(p)
    return got

async def breaks():
    gen = counter("broken", 10)
    async for x in gen:
        if x == 1:
            break
    print("broke at", x)

async def raises():
    async def bad():
        yield 1
        await asyncio.sleep(0)
        raise KeyError("in generator")
    try:
        async for x in bad():
            print("bad gave", x)
    except KeyError as e:
        print("caught", e)

async def by_hand():
    gen = counter("hand", 2)
    print(await gen.__anext__())
    print(await gen.__anext__())
    try:
        await gen.__anext__()
    except StopAsyncIteration:
        print("StopAsyncIteration")

async def timed():
    async def ticks():
        for i in range(3):
            await asyncio.sleep(0.001)
            yield i
    got = []
    async for i in ticks():
        got.append(i)
    print(got)

async def cancelled():
    async def endless():
        try:
            i = 0
            while True:
                await asyncio.sleep(0.001)
                yield i
                i += 1
        finally:
            print("endless finally")
    at_two = asyncio.Event()
    async def reader():
        async for x in endless():
            if x == 2:
                print("reader at 2")
                at_two.set()
    t = asyncio.create_task(reader())
    await at_two.wait()
    t.cancel()
    try:
        await t
    except asyncio.CancelledError:
        print("reader cancelled")

async def empty():
    async def nothing():
        return
        yield
    async for x in nothing():
        print("never")
    else:
        print("else of async for")

async def main():
    print(await asyncio.gather(consume("a", 3), other(), consume("b", 2)))
    print(await nested())
    for part in [breaks, raises, by_hand, timed, cancelled, empty]:
        print("--", part.__name__)
        await part()

asyncio.run(main())
