"""The app behind the CPython pool's own tests: a slow handler that notes
its cancellation, streamed bodies paced on asyncio, publications heard by
every worker, and the worker's process id."""
import asyncio
import os

from tessaran_server import App, _cpython

SHARED = os.environ.get("TESSARAN_SERVER_SHARED", "/tmp")
if os.path.exists(os.path.join(SHARED, "refuse-import")):
    raise RuntimeError("told to fail at import")

app = App()
heard = []


@_cpython.on_broadcast
def hear(topic, message, seq):
    heard.append([topic, message, seq])


@app.get("/pid")
def pid(request):
    return {"pid": os.getpid()}


@app.get("/slow")
async def slow(request):
    try:
        await asyncio.sleep(float(request.arg("s", "30")))
    except asyncio.CancelledError:
        with open(os.path.join(SHARED, "cancelled-" + request.arg("tag", "x")), "w") as f:
            f.write(str(os.getpid()))
        raise
    return "slept"


class Paced:
    def __init__(self, n, gap, tag):
        self.i = 0
        self.n = n
        self.gap = gap
        self.tag = tag

    async def next(self):
        if self.i >= self.n:
            return None
        if self.i:
            await asyncio.sleep(self.gap)
        self.i += 1
        return "chunk %d\n" % self.i

    def close(self):
        with open(os.path.join(SHARED, "stream-closed-" + self.tag), "w") as f:
            f.write(str(self.i))


@app.get("/stream")
def stream(request):
    n = int(request.arg("n", "5"))
    gap = float(request.arg("gap", "0.05"))
    return (200, [("content-type", "text/plain")], Paced(n, gap, request.arg("tag", "x")))


class Broken:
    def __init__(self):
        self.i = 0

    def next(self):
        self.i += 1
        if self.i > 2:
            raise ValueError("the source dried up")
        return "ok\n"


@app.get("/broken")
def broken(request):
    return (200, [("content-type", "text/plain")], Broken())


@app.get("/big")
def big(request):
    return b"z" * (3 << 20)


@app.get("/publish")
def publish(request):
    _cpython.publish(request.arg("t", "news"), request.arg("m", "hi"))
    return "sent"


@app.get("/heard")
def heard_list(request):
    return {"pid": os.getpid(), "heard": heard}


@app.get("/request")
def whole(request):
    return {k: v for k, v in request.raw.items() if k not in ("body", "headers")}


@app.get("/loop")
async def loop_kind(request):
    await asyncio.sleep(0.01)
    return {"loop": type(asyncio.get_running_loop()).__module__.split(".")[0]}


@app.get("/header")
def header(request):
    # ?v=surrogate: a value that cannot be written as UTF-8
    value = "\ud800" if request.arg("v") == "surrogate" else request.arg("v", "")
    return (200, [("content-type", "text/plain"), ("x-echo", value)], "ok")


@app.post("/digest")
def digest(request):
    import hashlib
    return {"size": len(request.body), "sha256": hashlib.sha256(request.body).hexdigest()}
