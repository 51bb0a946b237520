"""Drives the app-side package without a server: route declarations, the
manifest, handle's answers, query parsing, JSON and logging. The end-to-end
test runs it under tpy and CPython and compares the output."""
import json as _json

from tessaran_server import App, AnswerError, HTTPError, Request, Response, file, parse_query, redirect
import tessaran_server._logging as logging

app = App(static="static", wants=["cookies"], cors_origins=["https://a.example"])


@app.get("/")
def index(request):
    return "home"


@app.route("/items/{id}", methods=("GET", "PUT"), cache="no-store", timeout=1.5)
async def item(request, id):
    if id == "0":
        raise HTTPError(404, "no such item")
    return {"id": id, "method": request.method}


@app.get("/files/{rest:path}", limit="10/min", body_limit=10)
def files(request, rest):
    return Response(rest.encode(), 201, [("x-kind", "file")], "text/plain")


@app.post("/echo", csrf=True)
def echo(request):
    return request.json(), 202


def run(answer):
    if type(answer).__name__ != "coroutine":
        return answer
    try:
        answer.send(None)
    except StopIteration as stop:
        return stop.value


def request(route, method, path, params, query="", body=b""):
    return {"route": route, "params": params, "method": method, "path": path, "query_string": query,
            "headers": [("host", "x")], "body": body}


print(app.manifest_json())
print(app.manifest_json() == App.manifest_json(app))
print(run(app.handle(request(0, "GET", "/", {}))))
print(run(app.handle(request(1, "GET", "/items/7", {"id": "7"}))))
print(run(app.handle(request(2, "PUT", "/items/0", {"id": "0"}))))
print(run(app.handle(request(3, "GET", "/files/a/b", {"rest": "a/b"}))))
print(run(app.handle(request(4, "POST", "/echo", {}, body=b'{"k": [1, 2.5, "\\u00e9\\ud83d\\ude00", null]}'))))
print(run(app.handle(request(4, "POST", "/echo", {}, body=b"{bad"))))
print(run(app.handle({"method": "GET", "path": "/x", "query_string": "", "headers": [], "body": b""})))
print(app.cors_headers("https://a.example"), app.cors_headers("https://b.example"))
# Plain pieces come back as they are; "+", escapes and text outside ASCII
# each take the decoding walk.
for q in ("a=1&a=%41+b&c&=z&%zz=%E2%82%AC", "k=12345&page=2", "q=a+b&e=%", "caf\u00e9=\u00fc&n=%C3", "x=%2B%25&=&&"):
    print(sorted(parse_query(q).items()))
print(_json.dumps({"s": "quote \" back \\ tab \t é \U0001F600", "n": [1, -2, 0.5, True, False, None], "e": ""}))
print(_json.loads('{"a": {"b": []}, "c": "x\\n"}'))
for bad in ("no-slash", "/{a:uuid}", "/{a:path}/b", "/items/<int:id>", "/u/<name>"):
    try:
        app.get(bad)(index)
    except ValueError as e:
        print("ValueError", e)
logging.getLogger("pkg").info("info %s %d", "text", 3)
logging.getLogger("pkg.sub").debug("not shown")
# Sessions: what the answer headers say, and the request's session as a value.
print(Response("x").set_session({"user": "ann", "n": 1}).set_session("-").answer())
print(Response("x", headers=[("X-Tessaran-Session", "old")]).clear_session().revoke("ann").revoke(42).revoke(None).answer())
print(Request({"session": '{"n": 2}'}).session, Request({"session": '{"n": 2}'}).session_text)
print(Request({"session": "plain"}).session, Request({"session": "[1, 2]"}).session, Request({}).session)


# --- answers as a Flask or FastAPI user writes them ---
kinds = App()


@kinds.get("/n/{n:int}/{x:float}/{rest:path}")
def typed(request, n, x, rest):
    return {"n": n, "x": x, "rest": rest, "types": [type(n).__name__, type(x).__name__]}


@kinds.route("/items/{id}", methods=("GET", "PUT", "DELETE"))
def items(request, id):
    return id


@kinds.get("/k/{kind}")
async def answers(request, kind):
    def gen():
        yield "a"
        yield b"b"
        yield bytearray(b"c")

    async def agen():
        yield "x"
        yield b"y"

    return {
        "gen": Response(gen()),
        "agen": Response(agen(), headers={"x-a": "1"}),
        "list-iter": Response(iter(["p", "q"])),
        "headers": Response("hi", headers={"x-a": "1", "x-n": 2}),
        "pairs": Response("hi", headers=[("set-cookie", "a=1"), ("set-cookie", "b=2")], content_type="text/html"),
        "flask": ("created", 201, {"x-a": "1"}),
        "flask-list": ({"ok": True}, 202, [("x-b", "2")]),
        "status": ("gone", 410),
        "raw": (204, [], b""),
        "raw-gen": (200, [("content-type", "text/plain")], gen()),
        "none": None,
        "int": 5,
        "bad-status": ("x", 99),
        "bad-chunk": Response(iter(["ok", 5])),
        "four": ("a", 200, {}, 1),
        "cookie": Response("c").set_cookie("sid", "abc", max_age=60, secure=True).delete_cookie("old"),
        "redirect": redirect("/next"),
        "redirect-301": redirect("https://x.example/", 301),
        "file": file("/tmp/report.pdf"),
        "file-typed": file("data.bin", "text/csv"),
    }[kind]


def at(app, method, path):
    return [i for i, r in enumerate(app.router.routes) if (r.method, r.path) == (method, path)][0]


def drain(body):
    if isinstance(body, (str, bytes)):
        return body
    out = []
    while True:
        try:
            item = run(body.next())
        except AnswerError as e:
            out.append("AnswerError: " + str(e))
            break
        if item is None:
            return out
        out.append(item)
    return out


for kind in ("gen", "agen", "list-iter", "headers", "pairs", "flask", "flask-list", "status", "raw", "raw-gen",
             "none", "int", "bad-status", "bad-chunk", "four", "cookie", "redirect", "redirect-301", "file",
             "file-typed"):
    try:
        status, headers, body = run(kinds.handle(request(at(kinds, "GET", "/k/{kind}"), "GET", "/k/" + kind, {"kind": kind})))
        print(kind, status, headers, drain(body))
    except AnswerError as e:
        print(kind, "AnswerError:", e)
for n, x in (("5", "2.5"), ("-3", "1"), ("abc", "1"), ("5", "x"), ("1_0", "1"), ("5", "1e3"), ("", "1")):
    print(n, x, run(kinds.handle(request(0, "GET", "/n", {"n": n, "x": x, "rest": "a/b"}))))
for method, path in (("PATCH", "/items/1"), ("POST", "/n/1/2/c"), ("GET", "/nowhere"), ("PATCH", "/items/1/2")):
    print(method, path, kinds.handle({"method": method, "path": path, "query_string": "", "headers": [],
                                      "body": b""}))
print(run(kinds.handle(request(0, "GET", "/n", {"n": "1", "x": "1", "rest": ""}))))


@kinds.get("/deny")
def deny(request):
    raise HTTPError(401, "sign in first", {"www-authenticate": "Bearer"})


print(kinds.handle(request(at(kinds, "GET", "/deny"), "GET", "/deny", {})))
# Handlers checked against their paths when declared.
for path, fn in (("/a", lambda: 1), ("/b/{id}", lambda request, item_id: 1), ("/c/{id}", lambda id: 1),
                 ("/d/{id}", lambda request, id, extra: 1), ("/e/{id}", lambda request, **kw: 1),
                 ("/f/{id}", lambda request, id, extra=1: 1), ("/g/{a}/{b}", lambda request: 1)):
    try:
        kinds.get(path)(fn)
        print(path, "accepted")
    except TypeError as e:
        print(path, "TypeError:", e)
try:
    kinds.websocket("/ws/{room}")(lambda ws: 1)
except TypeError as e:
    print("TypeError:", e)
# Helpers that refuse what would break a header.
for call in (lambda: Response("x").set_cookie("a b", "1"), lambda: Response("x").set_cookie("a", "x;y"),
             lambda: Response("x").set_cookie("a", "1", samesite="None"), lambda: redirect("/a\r\nx: y"),
             lambda: redirect("/a", 200), lambda: file("caf\u00e9.txt"), lambda: Response("x", headers=5),
             lambda: Response("x", headers=[("a", "1", "2")]), lambda: Response("x", headers={"a": None})):
    try:
        call()
        print("accepted")
    except (TypeError, ValueError) as e:
        print(type(e).__name__, e)


@kinds.get("/raise")
def raising(request):
    raise ValueError("the handler broke")


@kinds.get("/araise")
async def araising(request):
    raise ValueError("the coroutine broke")


for path in ("/raise", "/araise"):
    try:
        run(kinds.handle(request(at(kinds, "GET", path), "GET", path, {})))
    except Exception as e:
        print(type(e).__name__, e, "<-", type(e.__cause__).__name__, e.__cause__)
