"""The same routes as an ASGI app, for uvicorn (the long-poll waits on an
asyncio.Event of its worker process; the bench uses one worker for it)."""
import asyncio
import json

EVENT = asyncio.Event()
MESSAGE = [b""]

TEXT = [(b"content-type", b"text/plain; charset=utf-8")]
JSON = [(b"content-type", b"application/json")]
CHUNKS = 1000


async def app(scope, receive, send):
    if scope["type"] == "lifespan":
        while True:
            msg = await receive()
            if msg["type"] == "lifespan.startup":
                await send({"type": "lifespan.startup.complete"})
            elif msg["type"] == "lifespan.shutdown":
                await send({"type": "lifespan.shutdown.complete"})
                return
    if scope["path"] in ("/stream", "/astream"):
        # The same 1,000 chunks, one body message each.
        await send({"type": "http.response.start", "status": 200, "headers": TEXT})
        for i in range(1, CHUNKS + 1):
            await send({"type": "http.response.body", "body": b"%015d\n" % i, "more_body": True})
        await send({"type": "http.response.body", "body": b""})
        return
    if scope["path"] == "/await":
        for _ in range(10):
            await asyncio.sleep(0)
        headers, body = TEXT, b"hello, world\n"
    elif scope["path"] == "/poll":
        await EVENT.wait()
        headers, body = TEXT, MESSAGE[0]
    elif scope["path"] == "/publish":
        MESSAGE[0] = b"hello, world\n"
        EVENT.set()
        headers, body = TEXT, b"1"
    elif scope["path"] == "/hello":
        headers, body = TEXT, b"hello, world\n"
    elif scope["path"] == "/json":
        body = json.dumps({"message": "hello, world", "id": 7, "tags": ["a", "b"], "ok": True}).encode()
        headers = JSON
    else:
        headers, body = TEXT, b"not found"
    await send({"type": "http.response.start", "status": 200, "headers": headers})
    await send({"type": "http.response.body", "body": body})
