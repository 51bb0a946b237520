# asyncio: tasks, gather, queues with producers and consumers, locks,
# events, timeouts and cancellation.
import asyncio


async def worker(name, q, results):
    while True:
        item = await q.get()
        if item is None:
            return
        await asyncio.sleep(0)
        results.append((name, item * 2))


async def produce(q, n):
    for i in range(n):
        await q.put(i)


async def square(x):
    await asyncio.sleep(0)
    return x * x


async def locked_counter(lock, box, n):
    for _ in range(n):
        async with lock:
            v = box[0]
            await asyncio.sleep(0)
            box[0] = v + 1


async def waiter(ev, out):
    await ev.wait()
    out.append("woke")


async def slow():
    await asyncio.sleep(10)


async def main():
    q = asyncio.Queue(maxsize=50)
    results = []
    workers = [asyncio.create_task(worker(f"w{i}", q, results)) for i in range(4)]
    await produce(q, 6000)
    for _ in workers:
        await q.put(None)
    await asyncio.gather(*workers)
    print(len(results), sum(v for _, v in results))
    for _ in range(20):
        vals = await asyncio.gather(*(square(i) for i in range(300)))
    print(sum(vals))
    lock = asyncio.Lock()
    box = [0]
    await asyncio.gather(*(locked_counter(lock, box, 400) for _ in range(5)))
    print(box[0])
    ev = asyncio.Event()
    out = []
    ws = [asyncio.create_task(waiter(ev, out)) for _ in range(50)]
    await asyncio.sleep(0)
    ev.set()
    await asyncio.gather(*ws)
    print(len(out))
    try:
        await asyncio.wait_for(slow(), 0.01)
    except asyncio.TimeoutError:
        print("timeout")
    t = asyncio.create_task(slow())
    await asyncio.sleep(0)
    t.cancel()
    try:
        await t
    except asyncio.CancelledError:
        print("cancelled", t.cancelled())


asyncio.run(main())
