"""Drives the app-side package without a server: route declarations, the
manifest, handle's answers, query parsing, JSON and logging. The end-to-end
test runs it under tpy and CPython and compares the output."""
import json as _json

from tessaran_server import App, HTTPError, Request, Response, parse_query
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
print(sorted(parse_query("a=1&a=%41+b&c&=z&%zz=%E2%82%AC").items()))
print(_json.dumps({"s": "quote \" back \\ tab \t é \U0001F600", "n": [1, -2, 0.5, True, False, None], "e": ""}))
print(_json.loads('{"a": {"b": []}, "c": "x\\n"}'))
for bad in ("no-slash", "/{a:int}", "/{a:path}/b"):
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
