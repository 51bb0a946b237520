# A loop made with new_event_loop and driven by run_until_complete runs the
# tasks, gathers, sleeps and futures that its coroutines create: while a
# loop runs, asyncio's functions use that loop.
import asyncio


async def work(n):
    await asyncio.sleep(0)
    await asyncio.sleep(0.001)
    return n * 2


async def main():
    loop = asyncio.get_running_loop()
    print(loop is own, asyncio.get_event_loop() is own)
    t = asyncio.create_task(work(1))
    print(t.get_loop() is own)
    results = await asyncio.gather(work(2), work(3), t)
    f = asyncio.ensure_future(work(4))
    fut = loop.create_future()
    loop.call_soon(fut.set_result, "set")
    print(results, await f, await fut, f.get_loop() is own)
    print(await asyncio.wait_for(work(5), 1))
    return "done"


own = asyncio.new_event_loop()
print(own.run_until_complete(main()))
print(own.is_running())


async def inner():
    return asyncio.get_running_loop()


# Two loops one after the other, each seeing itself as the running one.
second = asyncio.new_event_loop()
print(second.run_until_complete(inner()) is second, own.run_until_complete(inner()) is own)


async def stopper():
    loop = asyncio.get_running_loop()
    await asyncio.sleep(0)
    print("in run_forever", loop is third)
    loop.stop()


third = asyncio.new_event_loop()
third.create_task(stopper())
third.run_forever()


async def failing():
    await asyncio.sleep(0)
    raise ValueError("boom")


try:
    asyncio.new_event_loop().run_until_complete(failing())
except ValueError as e:
    print("ValueError", e)
print(asyncio.run(work(6)))
