"""The hello, JSON and await routes of the app benchmark for --runtime
cpython (bench_app.py needs _host, which CPython workers do not have): the
same bodies as asgi_app.py gives uvicorn."""
import asyncio
import json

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
