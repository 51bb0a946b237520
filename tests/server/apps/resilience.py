"""The app behind the resilience tests: handlers that take all the memory
they can, keep the CPU, or sleep while others misbehave."""
import _host
from tessaran_server import App

app = App()


@app.get("/hog")
def hog(request):
    held = []
    while True:
        held.append("x" * 1000000)


@app.get("/hog-list")
def hog_list(request):
    held = []
    while True:
        held.append([len(held)] * 1000)


@app.get("/nap")
async def nap(request):
    await _host.sleep(float(request.query.get("s", ["0.5"])[0]))
    return {"napped": True}


@app.get("/ok")
def ok(request):
    return {"ok": True}


@app.get("/spin", timeout=0.5)
def spin(request):
    n = 0
    while True:
        n += 1


@app.get("/aspin", timeout=0.5)
async def aspin(request):
    await _host.sleep(0.05)
    n = 0
    while True:
        n += 1


@app.get("/spin-default")
def spin_default(request):
    n = 0
    while True:
        n += 1


@app.get("/upstream")
async def upstream(request):
    import _http
    port = request.query.get("port", ["0"])[0]
    timeout = request.query.get("timeout")
    kw = {"timeout": float(timeout[0])} if timeout else {}
    status, headers, body = await _http.request("GET", f"http://127.0.0.1:{port}/", **kw)
    return {"status": status}


@app.post("/len")
def body_len(request):
    return {"len": len(request.body)}
