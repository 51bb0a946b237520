# asyncio tasks: ordering with sleep(0), cancellation before the first step
# and at an await, gather, wait_for, futures and their callbacks.
import asyncio

async def ticker(name, n):
    for i in range(n):
        print(name, i)
        await asyncio.sleep(0)
    return name

async def fails(msg, steps=1):
    for _ in range(steps):
        await asyncio.sleep(0)
    raise ValueError(msg)

async def sleeper(delay, value):
    print("sleep", value)
    await asyncio.sleep(delay)
    print("woke", value)
    return value

async def ordering():
    # Each sleep(0) lets every other ready task run once.
    a = asyncio.create_task(ticker("a", 3))
    b = asyncio.create_task(ticker("b", 2))
    print("created")
    await asyncio.sleep(0)
    print("main after one turn")
    print(await a, await b)
    print(await asyncio.sleep(0, "result of sleep"))

async def cancels():
    # Cancelled before its first step: the body never runs.
    t = asyncio.create_task(ticker("never", 2))
    print(t.cancel(), t.cancelled(), t.done())
    try:
        await t
    except asyncio.CancelledError:
        print("awaiting a cancelled task raises", t.cancelled(), t.done())
    print(t.cancel())

    # Cancelled at an await: the coroutine sees CancelledError there.
    async def careful():
        try:
            await asyncio.sleep(10)
        except asyncio.CancelledError:
            print("cleanup in careful")
            raise
    t = asyncio.create_task(careful())
    await asyncio.sleep(0)
    print(t.cancel())
    try:
        await t
    except asyncio.CancelledError:
        print("careful cancelled", t.cancelled())

    # A coroutine may swallow the cancellation and finish normally.
    async def stubborn():
        try:
            await asyncio.sleep(10)
        except asyncio.CancelledError:
            print("stubborn ignores it")
        await asyncio.sleep(0)
        return "stubborn done"
    t = asyncio.create_task(stubborn())
    await asyncio.sleep(0)
    t.cancel()
    print(await t, t.cancelled())

    # Cancelling a task waiting on a future cancels that future.
    loop = asyncio.get_event_loop()
    fut = loop.create_future()
    async def waits():
        return await fut
    t = asyncio.create_task(waits())
    await asyncio.sleep(0)
    t.cancel()
    try:
        await t
    except asyncio.CancelledError:
        print("future cancelled too:", fut.cancelled())

    # A task cancelling itself ends at its next await.
    async def self_cancel():
        asyncio.current_task().cancel()
        print("still running")
        try:
            await asyncio.sleep(1)
        except asyncio.CancelledError:
            print("self cancelled")
            raise
    t = asyncio.create_task(self_cancel())
    try:
        await t
    except asyncio.CancelledError:
        print("done", t.cancelled())

async def gathers():
    print(await asyncio.gather())
    print(await asyncio.gather(ticker("g1", 2), ticker("g2", 3), sleeper(0.2, "s")))
    r = await asyncio.gather(fails("first"), ticker("g3", 2), return_exceptions=True)
    print(type(r[0]).__name__, r[0], r[1])
    survivor = asyncio.create_task(ticker("survivor", 4))
    try:
        await asyncio.gather(fails("second"), survivor)
    except ValueError as e:
        print("gather failed:", e, survivor.done())
    print(await survivor)
    c = asyncio.create_task(ticker("c", 5))
    async def cancel_soon():
        await asyncio.sleep(0)
        c.cancel()
        return "canceller"
    r = await asyncio.gather(c, cancel_soon(), return_exceptions=True)
    print([type(x).__name__ for x in r])
    loop = asyncio.get_event_loop()
    f = loop.create_future()
    loop.call_soon(f.set_result, "from a future")
    print(await asyncio.gather(f, f))

async def wait_fors():
    print(await asyncio.wait_for(sleeper(0.01, "quick"), 1))
    inner = asyncio.create_task(sleeper(1, "slow"))
    try:
        await asyncio.wait_for(inner, 0.02)
    except asyncio.TimeoutError:
        print("timed out; inner cancelled:", inner.cancelled())
    try:
        await asyncio.wait_for(fails("inside wait_for"), 1)
    except ValueError as e:
        print("wait_for passes errors:", e)
    print(await asyncio.wait_for(ticker("no timeout", 2), None))
    try:
        await asyncio.wait_for(sleeper(1, "zero"), 0)
    except asyncio.TimeoutError:
        print("zero timeout")

async def futures():
    loop = asyncio.get_event_loop()
    f = loop.create_future()
    print(f.done(), f.cancelled(), f.get_loop() is loop)
    try:
        f.result()
    except asyncio.InvalidStateError:
        print("InvalidStateError")
    def cb(name):
        return lambda fut: print("callback", name, fut.result())
    f.add_done_callback(cb("one"))
    two = cb("two")
    f.add_done_callback(two)
    f.add_done_callback(two)
    f.add_done_callback(cb("three"))
    print("removed", f.remove_done_callback(two))
    f.set_result(42)
    print("set; callbacks run later")
    try:
        f.set_result(1)
    except asyncio.InvalidStateError as e:
        print("InvalidStateError", e)
    await asyncio.sleep(0)
    f.add_done_callback(cb("late"))
    await asyncio.sleep(0)
    g = loop.create_future()
    g.set_exception(KeyError)
    print(type(g.exception()).__name__)
    try:
        await g
    except KeyError:
        print("awaited exception")
    h = loop.create_future()
    print(h.cancel(), h.cancel(), h.cancelled())
    try:
        h.exception()
    except asyncio.CancelledError:
        print("exception() of a cancelled future raises")
    class Awaitable:
        def __await__(self):
            yield from asyncio.sleep(0).__await__()
            return "custom"
    print(await asyncio.ensure_future(Awaitable()))
    try:
        asyncio.ensure_future(5)
    except TypeError as e:
        print(e)
    print(asyncio.ensure_future(f) is f)
    async def coro():
        return asyncio.current_task() is t
    t = asyncio.create_task(coro())
    print(await t, await asyncio.shield(ticker("shielded", 1)))
    c = coro()
    print(asyncio.iscoroutine(c), asyncio.iscoroutine(coro), asyncio.iscoroutinefunction(coro),
          asyncio.iscoroutinefunction(ticker), asyncio.iscoroutinefunction(print))
    c.close()

async def timers():
    loop = asyncio.get_event_loop()
    # Far enough apart that a slow build cannot reorder them.
    for name in ["first", "second", "third"]:
        loop.call_later(0.2, print, "timer", name)
    h = loop.call_later(0.1, print, "cancelled timer")
    h.cancel()
    print(h.cancelled())
    loop.call_later(0.001, print, "earlier timer")
    loop.call_soon(print, "soon")
    await asyncio.sleep(0.3)

async def main():
    for part in [ordering, cancels, gathers, wait_fors, futures, timers]:
        print("--", part.__name__)
        await part()
    return "end"

print(asyncio.run(main()))
