"""The app benchmark's routes on tessaran-server: plain text, a small dict
through json.dumps, a handler that awaits asyncio.sleep(0) ten times, a
long-poll parked on _host.listen with its publisher, and streamed bodies of
many small chunks (handed back directly, or by a coroutine per chunk)."""
import asyncio
import json

import _host

from tessaran_server import App

app = App()
TEXT = [("content-type", "text/plain; charset=utf-8")]
JSON = [("content-type", "application/json")]


@app.get("/hello")
def hello(request):
    return (200, TEXT, "hello, world\n")


@app.get("/json")
def as_json(request):
    return (200, JSON, json.dumps({"message": "hello, world", "id": 7, "tags": ["a", "b"], "ok": True}))


@app.get("/await")
async def awaiting(request):
    for _ in range(10):
        await asyncio.sleep(0)
    return (200, TEXT, "hello, world\n")


@app.get("/poll")
async def poll(request):
    n, messages = await _host.listen("bench", int(request.query.get("after", ["0"])[0]), 600)
    return (200, TEXT, messages[0] if messages else "")


@app.get("/publish")
def publish(request):
    return (200, TEXT, str(_host.publish("bench", "hello, world\n")))


CHUNKS = 1000


class Chunks:
    def __init__(self):
        self.i = 0

    def next(self):
        if self.i == CHUNKS:
            return None
        self.i += 1
        return "%015d\n" % self.i


class AsyncChunks(Chunks):
    async def next(self):
        return Chunks.next(self)


@app.get("/stream")
def stream(request):
    return (200, TEXT, Chunks())


@app.get("/astream")
def astream(request):
    return (200, TEXT, AsyncChunks())
