# Many tasks taking turns through sleep(0): the loop's ready queue, task
# steps and Handle objects.
import asyncio

async def worker(i, rounds):
    total = 0
    for r in range(rounds):
        await asyncio.sleep(0)
        total += i ^ r
    return total

async def main():
    results = await asyncio.gather(*[worker(i, 200) for i in range(500)])
    print(sum(results))

asyncio.run(main())
