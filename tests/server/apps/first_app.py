"""An app as a Flask, Starlette or FastAPI user writes it on the first day:
bodies from generators and dicts, headers as dicts, (body, status, headers)
results, typed path parameters, a path with several methods, the helpers,
a forgotten return, a SELECT under execute and WebSocket handlers that
return or raise."""
import asyncio

import _db

from tessaran_server import App, HTTPError, Response, file, redirect

app = App(wants=["files", "cookies"])
HERE = __file__.rsplit("/", 1)[0]  # the runtime's os has no os.path


@app.get("/gen")
def gen(request):
    def numbers():
        for i in range(3):
            yield "line %d\n" % i
    return Response(numbers())


@app.get("/agen")
async def agen(request):
    async def ticks():
        for i in range(3):
            await asyncio.sleep(0.01)
            yield ("tick %d\n" % i).encode()
    return Response(ticks(), content_type="text/event-stream")


@app.get("/dict")
def as_json(request):
    return Response({"a": 1})


@app.get("/raw-gen")
def raw_gen(request):
    return (200, [("content-type", "text/plain")], (s for s in ["r", "a", "w"]))


@app.get("/header-dict")
def header_dict(request):
    return Response("hi", headers={"x-a": "1"})


@app.post("/created")
def created(request):
    return "created", 201, {"x-a": "1"}


@app.get("/items/{id:int}")
def get_item(request, id):
    return {"id": id, "type": type(id).__name__}


@app.put("/items/{id:int}")
def put_item(request, id):
    return {"put": id}


@app.delete("/items/{id:int}")
def delete_item(request, id):
    return "", 204


@app.get("/price/{value:float}")
def price(request, value):
    return {"value": value}


@app.get("/forgot")
def forgot(request):
    {"id": 1}


@app.get("/bad-body")
def bad_body(request):
    return Response(42)


@app.get("/select")
async def select(request):
    h = await _db.connect(":memory:")
    try:
        await _db.execute(h, "SELECT 1")
    finally:
        _db.close(h)
    return "unreachable"


@app.get("/cookie")
def cookie(request):
    return Response("set").set_cookie("sid", "abc", max_age=3600).delete_cookie("old")


@app.get("/cookies")
def cookies(request):
    return request.cookies


@app.post("/form")
def form(request):
    return redirect("/done")


@app.get("/report")
def report(request):
    return file(HERE + "/static/file.txt", "text/plain; charset=utf-8")


@app.get("/private")
def private(request):
    raise HTTPError(401, "sign in first", {"www-authenticate": 'Bearer realm="api"'})


@app.post("/upload")
def upload(request):
    return {"form": request.form, "files": sorted(request.files)}


@app.websocket("/ws/ok")
async def ws_ok(ws):
    await ws.send("bye")


@app.websocket("/ws/raise")
async def ws_raise(ws):
    await ws.send("about to fail")
    raise ValueError("the chat handler broke")
