# asyncio Lock, Event and Queue: waiters in order, and a released lock goes
# to the first waiter even when another task asks for it in between.
import asyncio

async def locks():
    lock = asyncio.Lock()
    print(lock.locked(), await lock.acquire(), lock.locked())
    lock.release()
    try:
        lock.release()
    except RuntimeError as e:
        print(e)
    holders = []
    async def worker(n):
        async with lock:
            holders.append(n)
            print("in", n, len(holders))
            await asyncio.sleep(0)
            await asyncio.sleep(0)
            holders.remove(n)
            print("out", n)
    await asyncio.gather(*[worker(i) for i in range(4)])

    # Released while a waiter is queued: a newcomer must not slip in.
    await lock.acquire()
    async def waiter():
        await lock.acquire()
        print("waiter has the lock")
        lock.release()
    async def newcomer():
        print("newcomer asks")
        await lock.acquire()
        print("newcomer has the lock")
        lock.release()
    w = asyncio.create_task(waiter())
    await asyncio.sleep(0)
    lock.release()
    n = asyncio.create_task(newcomer())
    await asyncio.gather(w, n)

    # A cancelled waiter passes the lock on.
    await lock.acquire()
    a = asyncio.create_task(lock.acquire())
    b = asyncio.create_task(worker("b"))
    await asyncio.sleep(0)
    a.cancel()
    lock.release()
    await b
    print(a.cancelled(), lock.locked())

async def events():
    ev = asyncio.Event()
    print(ev.is_set())
    async def waiter(n):
        print("waiting", n)
        print("woke", n, await ev.wait())
    tasks = [asyncio.create_task(waiter(i)) for i in range(3)]
    await asyncio.sleep(0)
    print("setting")
    ev.set()
    print(ev.is_set())
    await asyncio.gather(*tasks)
    print(await ev.wait())
    ev.clear()
    print(ev.is_set())
    t = asyncio.create_task(waiter("late"))
    await asyncio.sleep(0)
    ev.set()
    await t

async def queues():
    q = asyncio.Queue()
    print(q.empty(), q.qsize())
    try:
        q.get_nowait()
    except asyncio.QueueEmpty:
        print("QueueEmpty")
    q.put_nowait(1)
    await q.put(2)
    print(q.qsize(), q.get_nowait(), await q.get(), q.empty())
    async def consumer(name, n):
        for _ in range(n):
            print(name, "got", await q.get())
    async def producer():
        for i in range(5):
            print("put", i)
            await q.put(i)
            if i % 2:
                await asyncio.sleep(0)
    await asyncio.gather(consumer("c1", 2), consumer("c2", 3), producer())
    many = asyncio.Queue()
    for i in range(1000):
        many.put_nowait(i)
    total = 0
    while not many.empty():
        total += many.get_nowait()
    print(total, many.qsize())

    # A getter cancelled after an item was handed to it passes the item on.
    q = asyncio.Queue()
    g1 = asyncio.create_task(q.get())
    g2 = asyncio.create_task(q.get())
    await asyncio.sleep(0)
    q.put_nowait("item")
    g1.cancel()
    print(await g2, g1.cancelled())

async def main():
    for part in [locks, events, queues]:
        print("--", part.__name__)
        await part()

asyncio.run(main())
