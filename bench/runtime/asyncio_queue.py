# Producers and consumers over one Queue: getters park on futures and are
# woken by puts.
import asyncio

async def producer(q, start, n):
    for i in range(start, start + n):
        await q.put(i)
        if i % 8 == 0:
            await asyncio.sleep(0)

async def consumer(q, n, out):
    total = 0
    for _ in range(n):
        total += await q.get()
    out.append(total)

async def main():
    q = asyncio.Queue()
    out = []
    producers = [producer(q, k * 25000, 25000) for k in range(4)]
    consumers = [consumer(q, 20000, out) for _ in range(5)]
    await asyncio.gather(*consumers, *producers)
    print(sum(out), q.qsize())

asyncio.run(main())
