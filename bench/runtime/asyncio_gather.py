# gather over 10,000 coroutines, each suspending once on a future set by a
# callback, ten times over.
import asyncio

async def one(loop, i):
    fut = loop.create_future()
    loop.call_soon(fut.set_result, i * 3)
    return await fut + 1

async def main():
    loop = asyncio.get_event_loop()
    total = 0
    for _ in range(10):
        results = await asyncio.gather(*[one(loop, i) for i in range(10000)])
        total += sum(results)
    print(total, len(results))

asyncio.run(main())
