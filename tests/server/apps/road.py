"""The app behind the end-to-end tests of the app road: one route per
behaviour the pipeline must get right, faults included."""
import _log
import logging

from tessaran_server import App, Response

app = App(wants=["cookies"], static="static", cors_origins=["https://ok.example"])
log = logging.getLogger("road")


@app.on_startup
def started():
    print("road: startup")


@app.on_shutdown
async def stopped():
    print("road: shutdown")


@app.get("/params/{a}/{b}")
def params(request, a, b):
    return {"a": a, "b": b}


@app.get("/tail/{rest:path}")
def tail(request, rest):
    return {"rest": rest}


@app.get("/headers")
def headers(request):
    return [n for n, v in request.headers]


@app.get("/query")
def query(request):
    return {"query": request.query, "raw": request.query_string}


@app.post("/form")
def form(request):
    return {"form": request.form}


@app.post("/json")
async def echo(request):
    return {"got": request.json(), "method": request.method}


@app.get("/cookies")
def cookies(request):
    return request.cookies


@app.get("/none")
def none(request):
    return None


@app.get("/malformed")
def malformed(request):
    return (200, [("x-a", 1)], "")


@app.get("/raise")
def boom(request):
    raise ValueError("boom from the handler")


@app.get("/crlf")
def crlf(request):
    return (200, [("x-a", "v\r\nset-cookie: evil=1")], "x")


@app.get("/nul")
def nul(request):
    return (200, [("x-a", "v\0w")], "x")


@app.get("/badname")
def badname(request):
    return (200, [("x a", "v")], "x")


@app.get("/length/{n}")
def length(request, n):
    return (200, [("content-length", n)], "short")


@app.get("/informational")
def informational(request):
    return (103, [], "")


@app.get("/log")
def log_route(request):
    log.info("hello %s", "log")
    _log.write(30, "raw", "direct")
    return "logged"


class Chunks:
    def __init__(self, items):
        self.items = list(items)

    def next(self):
        return self.items.pop(0) if self.items else None


@app.get("/stream")
def stream(request):
    return (200, [("content-type", "text/plain")], Chunks(["a", b"b", "", "c"]))


@app.get("/stream-bad")
def stream_bad(request):
    return (200, [], Chunks(["a", 5]))


@app.get("/missing")
def missing(request):
    return Response('{"detail": "app says no"}', 404, content_type="application/json")


@app.get("/cached", cache="max-age=60")
def cached(request):
    return "cached"


@app.get("/slow-json/{n}", timeout=5)
async def slow(request, n):
    return [int(n), None, True, 1.5, "é"]


class Flag:
    """An awaitable's future that is done from its second look on."""

    def __init__(self, looks):
        self.looks = looks

    def done(self):
        self.looks -= 1
        return self.looks <= 0


class Wait:
    def __init__(self, looks):
        self.flag = Flag(looks)

    def __await__(self):
        yield self.flag
        return "resumed"


@app.get("/parked")
async def parked(request):
    first = await Wait(2)
    second = await Wait(1)
    return first + " twice" if second == "resumed" else "?"


@app.get("/stuck")
async def stuck(request):
    try:
        await Wait(1000000)
    finally:
        print("road: stuck handler cancelled")


@app.on_startup
async def started_async():
    await Wait(2)
    print("road: async startup")


@app.get("/timed", timeout=0)
async def timed(request):
    try:
        await Wait(1000000)
    finally:
        print("road: timed handler cancelled")


@app.post("/small", body_limit=10)
def small(request):
    return str(len(request.body))
