"""The app benchmark's routes on tessaran-server: plain text, a small dict
through json.dumps, a handler that awaits asyncio.sleep(0) ten times, and a
long-poll parked on _host.listen with its publisher."""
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
