"""The same route as an ASGI app for uvicorn: urllib in the default thread
pool (asyncio.to_thread), so the event loop is not blocked while it waits."""
import asyncio
import os
import urllib.request

URL = f"http://127.0.0.1:{os.environ['UPSTREAM_PORT']}/index.html"


def fetch():
    with urllib.request.urlopen(URL, timeout=10) as r:
        return r.status, r.read()


async def app(scope, receive, send):
    if scope["type"] == "lifespan":
        while True:
            msg = await receive()
            if msg["type"] == "lifespan.startup":
                await send({"type": "lifespan.startup.complete"})
            elif msg["type"] == "lifespan.shutdown":
                await send({"type": "lifespan.shutdown.complete"})
                return
    status, body = await asyncio.to_thread(fetch)
    await send({"type": "http.response.start", "status": status, "headers": [(b"content-type", b"text/html")]})
    await send({"type": "http.response.body", "body": body})
