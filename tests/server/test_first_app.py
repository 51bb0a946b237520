"""A first app as a Flask or FastAPI user writes it, end to end: what the
package makes of natural answers, typed parameters, a path with several
methods, the helpers, its refusals (each naming the route, the handler and
the fix), WebSocket endings and malformed forms."""
import os
import re
import subprocess

import pytest
import requests

import wsframes as wf
from conftest import BIN, free_port
from test_app import serve  # noqa: F401 (the fixture)

HERE = os.path.dirname(os.path.abspath(__file__))
APP = os.path.join(HERE, "apps", "first_app.py")
ROOT = os.path.dirname(os.path.dirname(HERE))


@pytest.fixture(scope="module")
def first():
    from test_app import AppServer, EXTRA
    s = AppServer(APP, "--workers", "2", *EXTRA)
    yield s
    s.stop()


def multipart(parts, boundary="B"):
    body = b""
    for head, data in parts:
        body += b"--" + boundary.encode() + b"\r\n" + head + b"\r\n\r\n" + data + b"\r\n"
    return body


FIELD = multipart([(b'Content-Disposition: form-data; name="a"', b"1")])

# (issue item, method, path, request options, status, headers expected, body expected: bytes, or a dict of JSON)
CASES = [
    ("generator body", "GET", "/gen", {}, 200, {}, b"line 0\nline 1\nline 2\n"),
    ("async generator body", "GET", "/agen", {}, 200, {"content-type": "text/event-stream"},
     b"tick 0\ntick 1\ntick 2\n"),
    ("dict body in a Response", "GET", "/dict", {}, 200, {"content-type": "application/json"}, {"a": 1}),
    ("generator in the raw answer", "GET", "/raw-gen", {}, 200, {}, b"raw"),
    ("headers as a dict", "GET", "/header-dict", {}, 200, {"x-a": "1"}, b"hi"),
    ("(body, status, headers)", "POST", "/created", {}, 201, {"x-a": "1"}, b"created"),
    ("int parameter", "GET", "/items/42", {}, 200, {}, {"id": 42, "type": "int"}),
    ("int parameter that is not one", "GET", "/items/abc", {}, 404, {}, {"detail": "not found"}),
    ("float parameter", "GET", "/price/2.5", {}, 200, {}, {"value": 2.5}),
    ("float parameter that is not one", "GET", "/price/cheap", {}, 404, {}, {"detail": "not found"}),
    ("(body, status)", "DELETE", "/items/3", {}, 204, {}, b""),
    ("a method the path does not take", "PATCH", "/items/1", {}, 405, {"allow": "GET, HEAD, PUT, DELETE"},
     {"detail": "method not allowed"}),
    ("set and delete a cookie", "GET", "/cookie", {}, 200, {}, b"set"),
    ("redirect after a form", "POST", "/form", {"allow_redirects": False}, 303, {"location": "/done"}, b""),
    ("a file answer", "GET", "/report", {}, 200, {"content-type": "text/plain; charset=utf-8"}, b"static file\n"),
    ("HTTPError with headers", "GET", "/private", {}, 401, {"www-authenticate": 'Bearer realm="api"'},
     {"detail": "sign in first"}),
    ("multipart without its closing boundary", "POST", "/upload",
     {"data": FIELD + b"--B\r\nContent-Disposition: form-data; name=\"f\"; filename=\"x\"\r\n\r\nhalf",
      "headers": {"content-type": "multipart/form-data; boundary=B"}}, 400, {},
     {"detail": "the multipart body ended early: the body ended inside a part"}),
    ("multipart without any boundary", "POST", "/upload",
     {"data": b"just some text", "headers": {"content-type": "multipart/form-data; boundary=B"}}, 400, {},
     {"detail": "the multipart body is malformed: the body has no boundary"}),
    ("a well-formed multipart body", "POST", "/upload",
     {"data": FIELD + b"--B--", "headers": {"content-type": "multipart/form-data; boundary=B"}}, 200, {},
     {"form": {"a": "1"}, "files": []}),
]


@pytest.mark.parametrize("what,method,path,options,status,headers,body", CASES, ids=[c[0] for c in CASES])
def test_answers(first, what, method, path, options, status, headers, body):
    r = requests.request(method, first.base + path, timeout=10, **options)
    assert r.status_code == status, r.text
    for name, value in headers.items():
        assert r.headers.get(name) == value, (name, r.headers)
    if isinstance(body, dict):
        assert r.json() == body
    else:
        assert r.content == body


def test_cookies_carry_what_browsers_need(first):
    r = requests.get(first.base + "/cookie", timeout=10)
    assert r.raw.headers.getlist("set-cookie") == [
        "sid=abc; Max-Age=3600; Path=/; HttpOnly; SameSite=Lax",
        "old=; Max-Age=0; Expires=Thu, 01 Jan 1970 00:00:00 GMT; Path=/; HttpOnly; SameSite=Lax"]
    assert r.cookies.get("sid") == "abc"


def test_streams_are_whole_over_http_1_0(first):
    # A cut stream over HTTP/1.0 looks like a clean end: the bytes must all be there.
    for path, body in (("/gen", b"line 0\nline 1\nline 2\n"), ("/agen", b"tick 0\ntick 1\ntick 2\n")):
        out = subprocess.run(["curl", "-sS", "--http1.0", first.base + path], capture_output=True, timeout=20)
        assert (out.returncode, out.stdout) == (0, body), out.stderr


# (path, the words the fault's log record must hold)
REFUSALS = [
    ("/forgot", "GET /forgot (handler forgot) returned None: return a str, bytes, a dict or list"),
    ("/bad-body", "GET /bad-body (handler bad_body): the body is an int: give a str, bytes, a dict or list"),
    ("/select", "unexpected row during execution: execute runs statements that give no rows; "
                "run a SELECT with query"),
]


@pytest.mark.parametrize("path,words", REFUSALS)
def test_refusals_are_500_with_a_fault_id_and_the_fix(serve, path, words):  # noqa: F811
    s = serve(APP, "--workers", "1")
    r = s.get(path)
    assert r.status_code == 500
    fid = r.json()["id"]
    assert fid == r.headers["x-fault-id"]
    assert s.stop() == 0
    record = s.err[s.err.index(f"tessaran-server: 500 {fid}: "):]
    assert words in record, record


@pytest.mark.parametrize("path,code,messages", [
    ("/ws/ok", 1000, [b"bye"]),
    ("/ws/raise", 1011, [b"about to fail"]),
])
def test_websocket_ends_with_the_code_a_peer_expects(serve, path, code, messages):  # noqa: F811
    s = serve(APP, "--workers", "1")
    c = wf.upgrade(s.port, path, {"x-request-id": "ws" + path.replace("/", "-")})
    seen, payload = wf.read_until_close(c)
    assert [p for _, _, p in seen] == messages
    assert wf.close_code(payload) == code
    c.close()
    assert s.stop() == 0
    failed = [ln for ln in s.err.splitlines() if ln.startswith("tessaran-server: websocket ")]
    if code == 1011:
        assert failed and failed[0].startswith("tessaran-server: websocket GET /ws/raise ws-ws-raise: "), s.err
        assert "ValueError: the chat handler broke" in s.err
    else:
        assert failed == [], s.err


@pytest.mark.parametrize("source,words", [
    ("@app.get('/')\ndef index():\n    return 'hi'\n",
     "GET /: the handler index() takes no request: write def index(request)"),
    ("@app.get('/items/{id}')\ndef item(request, item_id):\n    return item_id\n",
     "GET /items/{id}: the handler item(request, item_id) does not take the path parameter id: "
     "write def item(request, id)"),
    ("@app.get('/items/{id:uuid}')\ndef item(request, id):\n    return id\n",
     "a route parameter is {name}, {name:int}, {name:float} or {name:path}: '{id:uuid}'"),
])
def test_a_handler_that_cannot_take_its_route_stops_start_up(tmp_path, source, words):
    app = tmp_path / "app.py"
    app.write_text("from tessaran_server import App\n\napp = App()\n\n\n" + source)
    out = subprocess.run([BIN, str(app), "--addr", f"127.0.0.1:{free_port()}"], capture_output=True, timeout=30,
                         env={k: v for k, v in os.environ.items() if not k.startswith("TESSARAN_SERVER_")})
    assert out.returncode == 2, out
    assert words in out.stderr.decode(), out.stderr.decode()


def test_the_readme_example_is_the_example_app():
    # The README shows examples/notes/app.py whole; the two stay the same.
    readme = open(os.path.join(ROOT, "README.md"), encoding="utf-8").read()
    example = open(os.path.join(ROOT, "examples", "notes", "app.py"), encoding="utf-8").read()
    shown = re.search(r"<!-- examples/notes/app.py -->\n```python\n(.*?)```", readme, re.S)
    assert shown, "the README does not show examples/notes/app.py"
    assert shown.group(1) == example


def test_the_notes_example(tmp_path):
    import asyncio
    import shutil
    import time

    import websockets

    from test_app import AppServer, EXTRA
    # A copy, so that its database and attachments land beside it in the test's folder.
    shutil.copy(os.path.join(ROOT, "examples", "notes", "app.py"), tmp_path / "app.py")
    s = AppServer(str(tmp_path / "app.py"), "--workers", "2", *EXTRA)
    try:
        r = requests.post(s.base + "/notes", json={"text": 'milk, "fresh"'}, timeout=10)
        assert (r.status_code, r.headers["location"], r.json()) == (201, "/notes/1", {"id": 1, "text": 'milk, "fresh"'})
        assert requests.post(s.base + "/notes", json={}, timeout=10).status_code == 422
        for _ in range(4):  # both workers, each with its own handle on the one file
            assert s.get("/notes/1").json() == {"id": 1, "text": 'milk, "fresh"'}
        assert s.get("/notes/abc").status_code == 404
        assert s.get("/notes/7").json() == {"detail": "no note 7"}
        r = requests.patch(s.base + "/notes/1", timeout=10)
        assert (r.status_code, r.headers["allow"]) == (405, "GET, HEAD, DELETE")
        assert s.get("/notes.csv").text == 'id,text\n1,"milk, ""fresh"""\n'
        r = requests.post(s.base + "/notes/1/file", files={"file": ("a.bin", b"\x00attached")}, timeout=10,
                          allow_redirects=False)
        assert (r.status_code, r.headers["location"]) == (303, "/notes/1/file")
        assert s.get("/notes/1/file").content == b"\x00attached"
        r = s.get("/theme/dark", allow_redirects=False)
        assert r.status_code == 303 and r.headers["set-cookie"].startswith("theme=dark; Max-Age=31536000; Path=/")
        assert s.get("/", cookies={"theme": "dark"}).text == "notes; theme dark\n"
        t = time.monotonic()
        assert s.get("/wait/0.3").json() == {"waited": 0.3}
        assert time.monotonic() - t >= 0.3

        # An event per note added, whichever worker adds it.
        with requests.get(s.base + "/events", stream=True, timeout=10) as events:
            lines = events.iter_lines()
            requests.post(s.base + "/notes", json={"text": "eggs"}, timeout=10)
            assert next(line for line in lines if line) == b"data: 2"

        async def chat():
            url = f"ws://127.0.0.1:{s.port}/chat/kitchen"
            clients = [await websockets.connect(url) for _ in range(4)]  # spread over both workers
            await asyncio.sleep(0.2)
            await clients[0].send("who took the milk?")
            got = [await asyncio.wait_for(c.recv(), 10) for c in clients]
            for c in clients:
                await c.close()
            return got

        assert asyncio.run(chat()) == ["who took the milk?"] * 4
        r = requests.delete(s.base + "/notes/1", timeout=10)
        assert (r.status_code, r.content) == (204, b"")
        assert s.get("/notes").json() == [{"id": 2, "text": "eggs"}]
    finally:
        assert s.stop() == 0, s.err
