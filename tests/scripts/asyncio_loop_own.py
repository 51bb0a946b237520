# expected: written by hand
# The loop as this runtime has it: run_once's results, a failing callback
# does not drop the rest of its turn, equal due times run in creation
# order, the loop's clock is the monotonic one, the never-retrieved text,
# reprs and messages of its own, and a task cancelled before its first
# step, whose coroutine never runs (as in CPython).
import sys
import io
import asyncio
import _tessaran

loop = asyncio.new_event_loop()
print(loop is asyncio.get_event_loop(), loop.run_once())
loop.call_later(5, print, "never")
wait = loop.run_once()
print(4.0 < wait <= 5.0)
loop.call_soon(lambda: loop.call_soon(print, "next turn"))
print(loop.run_once())
print(loop.run_once() > 4.0)
print(abs(loop.time() - _tessaran.monotonic()) < 1.0)

# A failing callback: the others of its turn still run; the first failure
# leaves run_once after the turn, later ones are written to stderr.
loop = asyncio.new_event_loop()
def boom(msg):
    raise ValueError(msg)
loop.call_soon(print, "before")
loop.call_soon(boom, "first failure")
loop.call_soon(print, "after")
loop.call_soon(boom, "second failure")
loop.call_soon(print, "last")
saved = sys.stderr
sys.stderr = io.StringIO()
try:
    loop.run_once()
except ValueError as e:
    print("run_once raised", e)
err = sys.stderr.getvalue()
sys.stderr = saved
print(err.splitlines()[0], "|", err.splitlines()[-1])
print(loop.run_once())

# Exact ties: creation order.
asyncio.set_event_loop(loop)
when = loop.time() + 0.001
for name in ["first", "second", "third"]:
    loop.call_at(when, print, "tie", name)
loop.run_until_complete(asyncio.sleep(0.01))

print(asyncio.get_event_loop() is loop, asyncio.get_running_loop() is loop)

async def running():
    return loop.is_running()
print(asyncio.run(running()), loop.is_running())

async def fails():
    raise KeyError("nobody waits")

async def unwatched():
    t = asyncio.create_task(fails())
    print(t, t.get_name())
    await asyncio.sleep(0)
    print(t)
    return t

sys.stderr = io.StringIO()
t = asyncio.run(unwatched())
err = sys.stderr.getvalue()
sys.stderr = saved
print(err.splitlines()[0], "|", err.splitlines()[-1])
print(asyncio.create_task(running(), name="named"), asyncio.all_tasks())

f = loop.create_future()
for method in [f.result, f.exception]:
    try:
        method()
    except asyncio.InvalidStateError as e:
        print(e)
try:
    loop.run_until_complete(f)
except RuntimeError as e:
    print(e)
loop.run_until_complete(asyncio.sleep(0))

q = asyncio.Queue(maxsize=1)
for i in range(5):
    q.put_nowait(i)
print(q.qsize())

# Cancelled before its first step, a try at the top of the body sees it.
async def guarded():
    try:
        print("body ran")
    except asyncio.CancelledError:
        print("handler of an unstarted coroutine")
        raise

async def cancel_first():
    t = asyncio.create_task(guarded())
    t.cancel()
    try:
        await t
    except asyncio.CancelledError:
        print("cancelled", t.cancelled())
asyncio.run(cancel_first())

# run_forever: until stop(), or until nothing is pending.
loop.call_soon(print, "forever turn")
loop.call_soon(loop.stop)
loop.call_soon(lambda: loop.call_soon(print, "after stop"))
loop.run_forever()
loop.run_forever()
print(loop.run_once())
loop.close()

# A long sleep does not spin: the loop sleeps through _tessaran.sleep_ms.
print(asyncio.run(asyncio.sleep(0.05, "slept")))
