"""The app behind the WebSocket tests: an echo, a session that closes with
a code of its choosing, one that reports what it sees, and plain routes
beside them."""
import asyncio
import os

import _host
import _ws
from tessaran_server import App

app = App()


@app.on_startup
async def started():
    # A slow start when the test asks for one: upgrades must wait for it.
    delay = float(os.getenv("WS_ECHO_START_DELAY", "0"))
    if delay:
        await _host.sleep(delay)


@app.websocket("/echo")
async def echo(ws):
    async for message in ws:
        await ws.send(message)


@app.websocket("/close/{code}")
async def close_with(ws, code):
    reason = ws.arg("reason", "bye")
    ws.close(int(code), reason)
    await ws.recv()


@app.websocket("/count")
async def count(ws):
    """Counts the messages until the end, then tells a listener."""
    n = 0
    while True:
        m = await ws.recv()
        if m is None:
            break
        n += 1
    _host.publish("count", str(n))


@app.websocket("/stubborn")
async def stubborn(ws):
    """Ignores the end of its connection and sleeps on, until cancelled."""
    _host.publish("stubborn", "started")
    try:
        while True:
            await ws.recv()
            await asyncio.sleep(0.05)
    except asyncio.CancelledError:
        _host.publish("stubborn", "cancelled")
        raise


@app.websocket("/raise")
async def fails(ws):
    raise ValueError("the handler gave up")


@app.websocket("/request")
async def request_info(ws):
    await ws.send(ws.method + " " + ws.path + " " + ws.query_string + " " + str(type(ws.id).__name__))
    await ws.send(ws.header("x-probe", "-"))


@app.get("/echo")
def plain_echo(request):
    return "a plain GET"


@app.get("/listen")
async def listen(request):
    n, messages = await _host.listen(request.arg("topic"), int(request.arg("after", "0")),
                                     float(request.arg("timeout", "10")))
    return {"seq": n, "messages": messages}


@app.get("/unknown")
async def unknown(request):
    """_ws calls on ids no session of this worker has."""
    got = await _ws.recv(123456)
    try:
        await _ws.send(123456, "x")
        sent = "sent"
    except OSError as e:
        sent = str(e)
    return {"recv": got, "send": sent, "close": _ws.close(123456)}


@app.websocket("/flood")
async def flood(ws):
    """Sends until the connection takes no more, then tells a listener how many went in."""
    n = 0
    chunk = "x" * 65536
    try:
        while True:
            await ws.send(chunk)
            n += 1
    except OSError as e:
        _host.publish("flood", str(n) + " " + str(e))


@app.websocket("/close-odd/{kind}")
async def close_odd(ws, kind):
    """close() with arguments of the wrong kind."""
    if kind == "str-code":
        _ws.close(ws.id, "4000", "x")
    elif kind == "int-reason":
        _ws.close(ws.id, 4000, 5)
    elif kind == "bool-code":
        _ws.close(ws.id, True, "t")
    else:
        _ws.close(ws.id)
    await ws.recv()


@app.get("/args")
async def args(request):
    """The argument errors of _ws, in call order."""
    calls = [lambda: _ws.recv(), lambda: _ws.send(), lambda: _ws.send(1), lambda: _ws.send(1.5),
             lambda: _ws.send(1.5, "x"), lambda: _ws.send(1, 5), lambda: _ws.send(1, None),
             lambda: _ws.recv("1"), lambda: _ws.recv(2.0), lambda: _ws.close(), lambda: _ws.close([1])]
    out = []
    for call in calls:
        try:
            call()
            out.append(None)
        except TypeError as e:
            out.append(str(e))
    # True is socket 1, which no session has.
    out.append(await _ws.recv(True))
    pending = _ws._pending
    del _ws._pending
    try:
        _ws.recv(1)
        out.append("no error")
    except RuntimeError as e:
        out.append(str(e))
    finally:
        _ws._pending = pending
    return out
