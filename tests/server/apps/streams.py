"""The app behind the streamed-answer tests: bodies whose chunks come with
pauses, endless ones, bad ones, ones parked on something that never comes,
a slow startup hook on every worker but the first, and a handler that
awaits behind a large body."""
import asyncio
import gc

import _host
from tessaran_server import App

app = App(static="static")
counts = {"cancelled": 0, "made": 0}


def arg(request, name, default):
    return request.query.get(name, [default])[0]


@app.on_startup
async def started():
    # The first worker to start claims the key and starts at once; every
    # other worker's hook awaits before it settles.
    if not _host.claim("first-start"):
        await _host.sleep(2)
    print("streams: startup on %s" % _host.thread(), flush=True)


class Timed:
    """n chunks, the pause between them awaited on the worker loop."""

    def __init__(self, n, gap, size):
        self.i = 0
        self.n = n
        self.gap = gap
        self.size = size

    async def next(self):
        if self.i >= self.n:
            return None
        if self.i and self.gap:
            await _host.sleep(self.gap)
        self.i += 1
        return ("%d:" % self.i) + "x" * self.size + "\n"


class Plain:
    """n chunks handed back directly (no coroutine)."""

    def __init__(self, n, size):
        self.left = n
        self.piece = b"y" * size

    def next(self):
        if self.left == 0:
            return None
        self.left -= 1
        return self.piece


class Endless:
    def __init__(self, size):
        self.piece = b"z" * size

    def next(self):
        return self.piece


class Bad:
    """Good chunks, then one that is not bytes or str."""

    def __init__(self, good, parked):
        self.good = good
        self.parked = parked

    async def later(self):
        await _host.sleep(0.01)
        raise ValueError("the chunk broke while parked")

    def next(self):
        if self.good:
            self.good -= 1
            return "ok\n"
        if self.parked:
            return self.later()
        return 5


class Stuck:
    """One chunk, then a chunk that waits an hour and notes its cancelling."""

    def __init__(self, ballast):
        self.sent = False
        self.ballast = b"b" * ballast  # held while the stream lives
        counts["made"] += 1

    async def next(self):
        if not self.sent:
            self.sent = True
            return "first\n"
        try:
            await _host.sleep(3600)
        except asyncio.CancelledError:
            counts["cancelled"] += 1
            raise
        return None


@app.get("/timed")
def timed(request):
    n = int(arg(request, "n", "3"))
    return (200, [("content-type", arg(request, "type", "text/plain"))],
            Timed(n, float(arg(request, "gap", "0.2")), int(arg(request, "size", "1"))))


@app.get("/plain")
def plain(request):
    return (200, [("content-type", "text/plain"), ("content-length", "1")],
            Plain(int(arg(request, "n", "3")), int(arg(request, "size", "4"))))


@app.get("/endless")
def endless(request):
    return (200, [("content-type", "application/octet-stream")], Endless(int(arg(request, "size", "65536"))))


@app.get("/bad")
def bad(request):
    return (200, [], Bad(int(arg(request, "good", "2")), arg(request, "parked", "0") == "1"))


@app.get("/stuck")
def stuck(request):
    return (200, [], Stuck(int(arg(request, "ballast", "0"))))


@app.get("/state")
def state(request):
    if arg(request, "collect", "0") == "1":
        gc.collect()  # what the released streams held is garbage now
    return {"cancelled": counts["cancelled"], "made": counts["made"], "pending": len(_host._pending),
            "thread": _host.thread()}


@app.get("/who")
def who(request):
    return {"thread": _host.thread()}


@app.post("/upload")
async def upload(request):
    await _host.sleep(float(arg(request, "s", "0.3")))
    return {"n": len(request.body), "tail": request.body[-4:].decode()}


@app.get("/fast")
def fast(request):
    return {"fast": True}
