# A cancel reaches a task once, at the await it is parked in: a task parked
# in sleep(0) gets CancelledError from that sleep, and is not resumed a
# second time at its next await.
import asyncio

log = []


async def parked_in_sleep0():
    try:
        await asyncio.sleep(0)
        log.append("sleep(0) returned")
    except asyncio.CancelledError:
        log.append("cancelled at sleep(0)")
    for i in range(3):
        await asyncio.sleep(0)
        log.append("step %d" % i)
    return "finished"


async def parked_on_future(fut):
    try:
        await fut
    except asyncio.CancelledError:
        log.append("cancelled at future")
    await asyncio.sleep(0)
    log.append("after future")
    return "ok"


async def swallowing_child():
    try:
        await asyncio.sleep(10)
    except asyncio.CancelledError:
        log.append("child swallowed")
    return "child result"


async def parent(child):
    r = await child
    log.append("parent got " + r)
    return r


async def self_cancel():
    asyncio.current_task().cancel()
    try:
        await asyncio.sleep(0)
    except asyncio.CancelledError:
        log.append("self cancelled at sleep(0)")
    await asyncio.sleep(0)
    return "self done"


async def main():
    t = asyncio.create_task(parked_in_sleep0())
    await asyncio.sleep(0)          # t is now parked in its sleep(0)
    print(t.cancel(), t.cancel())
    print(await t, log)
    log.clear()

    loop = asyncio.get_running_loop()
    fut = loop.create_future()
    t = asyncio.create_task(parked_on_future(fut))
    await asyncio.sleep(0)
    print(t.cancel(), fut.cancelled())
    print(await t, log)
    log.clear()

    child = asyncio.create_task(swallowing_child())
    p = asyncio.create_task(parent(child))
    await asyncio.sleep(0)
    await asyncio.sleep(0)
    print(p.cancel())
    print(await p, child.done(), p.cancelled(), log)
    log.clear()

    print(await asyncio.create_task(self_cancel()), log)
    log.clear()

    t = asyncio.create_task(parked_in_sleep0())
    print(t.cancel())               # before its first step
    try:
        await t
    except asyncio.CancelledError:
        print("cancelled before start", t.cancelled(), log)


asyncio.run(main())
