"""The app behind the event-loop tests: handlers parked on host timers,
topic listeners, claims, asyncio sleeps and futures nothing completes."""
import asyncio

import _host
from tessaran_server import App

app = App()


def arg(request, name, default):
    return request.query.get(name, [default])[0]


@app.get("/sleep")
async def sleep(request):
    s = float(arg(request, "s", "0.1"))
    await _host.sleep(s)
    return {"slept": s}


@app.get("/asleep")
async def asleep(request):
    for _ in range(10):
        await asyncio.sleep(0)
    await asyncio.sleep(float(arg(request, "s", "0")))
    return {"ok": True}


@app.get("/fast")
def fast(request):
    return {"fast": True}


@app.get("/never")
async def never(request):
    await asyncio.get_event_loop().create_future()
    return {}


@app.get("/slow", timeout=0.2)
async def slow(request):
    await _host.sleep(5)
    return {}


@app.get("/listen")
async def listen(request):
    after = int(arg(request, "after", "0"))
    timeout = float(arg(request, "timeout", "15"))
    n, messages = await _host.listen(arg(request, "topic", "t"), after, timeout)
    return {"seq": n, "messages": messages, "thread": _host.thread()}


@app.get("/publish")
def publish(request):
    n = _host.publish(arg(request, "topic", "t"), arg(request, "m", ""))
    return {"seq": n, "thread": _host.thread()}


@app.get("/claim")
def claim(request):
    key = arg(request, "key", "job")
    return {"claimed": _host.claim(key), "state": _host.claimed(key), "thread": _host.thread()}


@app.get("/finish")
def finish(request):
    key = arg(request, "key", "job")
    _host.finish(key, arg(request, "ok", "1") == "1")
    return {"state": _host.claimed(key)}


@app.get("/pending")
def pending(request):
    return {"pending": len(_host._pending), "thread": _host.thread()}


@app.get("/refusals")
def refusals(request):
    out = []
    for call in (lambda: _host.sleep("1"), lambda: _host.publish("t", 5), lambda: _host.listen(),
                 lambda: _host.claim(1), lambda: _host.finish(None), lambda: _host.claimed(2.0)):
        try:
            call()
            out.append(None)
        except TypeError as e:
            out.append(str(e))
    return {"refusals": out}
