"""An app that runs the same on both runtimes: text, JSON, path and tail
parameters, queries, forms, JSON bodies, cookies, Response objects,
HTTPError, tuples, bytes, a streamed body, cache policy and static files."""
from tessaran_server import App, HTTPError, Response

app = App(static="static", wants=["cookies"], cors_origins=["https://ok.example"])


@app.get("/")
def index(request):
    return "both runtimes\n"


@app.get("/params/{a}/{b}")
def params(request, a, b):
    return {"a": a, "b": b}


@app.get("/tail/{rest:path}")
def tail(request, rest):
    return {"rest": rest}


@app.get("/query")
def query(request):
    return {"query": request.query, "raw": request.query_string, "x": request.arg("x")}


@app.post("/form")
def form(request):
    return {"form": request.form}


@app.post("/json")
async def echo(request):
    return {"got": request.json(), "method": request.method}


@app.get("/cookies")
def cookies(request):
    return request.cookies


@app.get("/header")
def header(request):
    return {"agent": request.header("x-test"), "missing": request.header("x-none", "dflt")}


@app.get("/created")
def created(request):
    return Response("made", 201, [("x-made", "yes")], "text/plain")


@app.get("/missing")
def missing(request):
    raise HTTPError(404, "no such thing")


@app.get("/teapot")
def teapot(request):
    return ("short and stout", 418)


@app.get("/bytes")
def raw_bytes(request):
    return b"\x00\x01\x02"


@app.get("/cached", cache="max-age=60")
def cached(request):
    return "cache me"


class Count:
    def __init__(self, n):
        self.i = 0
        self.n = n

    def next(self):
        if self.i >= self.n:
            return None
        self.i += 1
        return "line %d\n" % self.i


@app.get("/count")
def count(request):
    return (200, [("content-type", "text/plain")], Count(int(request.arg("n", "3"))))


@app.delete("/item/{id}")
async def delete(request, id):
    return {"deleted": id}


@app.get("/gen")
def gen(request):
    return Response(("part %d\n" % i for i in range(3)), content_type="text/plain")


@app.get("/agen/{n:int}")
async def agen(request, n):
    async def parts():
        for i in range(n):
            yield ("async part %d\n" % i).encode()
    return parts(), 200, {"content-type": "text/plain"}
