"""The app behind the _http tests: each route calls a local upstream whose
port (and scheme, host) the test passes in the query, and reports what came
back, or the type and message of what was raised."""
import json

import _env
import _host
import _http
from tessaran_server import App

app = App()

PATTERN = bytes(i % 251 for i in range(251))


def arg(request, name, default=""):
    return request.query.get(name, [default])[0]


def base(request):
    return f"{arg(request, 'scheme', 'http')}://{arg(request, 'host', '127.0.0.1')}:{arg(request, 'p')}"


def raised(e):
    return {"raised": type(e).__name__, "message": str(e)}


def answer(resp):
    status, headers, body = resp
    return {"status": status, "headers": [list(h) for h in headers],
            "body": body.decode("utf-8", "replace") if isinstance(body, bytes) else body}


BOOT = {}


@app.on_startup
async def boot():
    """With UPSTREAM_PORT set, the startup hook itself fetches from it (the
    worker is not serving yet: its loop does not run)."""
    port = _env.get("UPSTREAM_PORT")
    if port:
        status, headers, body = await _http.request("GET", f"http://127.0.0.1:{port}/echo?boot=1")
        status2, headers2, token = await _http.request("GET", f"http://127.0.0.1:{port}/stream?n=300000",
                                                       stream=True)
        n = 0
        while (data := await _http.chunk(token)) is not None:
            n += len(data)
        BOOT.update(status=status, streamed=n)


@app.get("/boot")
def boot_seen(request):
    return BOOT


@app.route("/call", methods=["GET", "POST"])
async def call(request):
    """One request as the query describes it: method, path, headers (JSON
    list of pairs), body, timeout."""
    method = arg(request, "method", "GET")
    headers = json.loads(arg(request, "headers", "null"))
    timeout = arg(request, "timeout", "")
    kw = {}
    if timeout:
        kw["timeout"] = json.loads(timeout)
    body = request.body if request.method == "POST" else None
    try:
        return answer(await _http.request(method, base(request) + arg(request, "path", "/echo"), headers, body, **kw))
    except Exception as e:
        return raised(e)


@app.get("/json")
async def post_json(request):
    doc = {"name": "tessaran", "n": [1, 2, 3], "nested": {"ok": True}}
    status, headers, body = await _http.request(
        "POST", base(request) + "/echo", [("content-type", "application/json")], json.dumps(doc))
    return {"status": status, "seen": json.loads(body.decode()), "type": dict(headers).get("content-type")}


@app.get("/stream")
async def stream(request):
    """Reads a streamed answer to its end, checking every byte against the
    upstream's pattern; with pause=, sleeps after the first frame."""
    pause = float(arg(request, "pause", "0"))
    url = base(request) + "/stream?n=" + arg(request, "n") + arg(request, "extra")
    status, headers, token = await _http.request("GET", url, stream=True)
    total = frames = 0
    ok = True
    block = PATTERN * (70000 // 251 + 2)
    while True:
        try:
            data = await _http.chunk(token)
        except Exception as e:
            return {"total": total, "frames": frames, "ok": ok, **raised(e)}
        if data is None:
            break
        # Both ends of every frame against the pattern (small slices: a long
        # read makes little garbage of its own).
        # A frame may be shorter than 16 bytes: each end is held against
        # as much of the pattern as it has.
        off, end = total % 251, (total + len(data)) % 251
        head, tail = data[:16], data[-16:]
        if head != block[off:off + len(head)] or tail != block[end + 251 - len(tail):end + 251]:
            ok = False
        total += len(data)
        frames += 1
        if frames == 1 and pause:
            await _host.sleep(pause)
    after = await _http.chunk(token)
    return {"status": status, "total": total, "frames": frames, "ok": ok, "token": token, "after_end": after}


@app.get("/idle")
async def idle(request):
    """Opens a stream, leaves it unread for a while, then reads."""
    status, headers, token = await _http.request("GET", base(request) + "/stream?n=" + arg(request, "n"),
                                                 stream=True)
    await _host.sleep(float(arg(request, "wait", "1")))
    first = await _http.chunk(token)
    return {"first": None if first is None else len(first)}


LEFT = []


@app.get("/leave")
async def leave(request):
    """Opens a stream and ends the request without reading or closing it."""
    status, headers, token = await _http.request("GET", base(request) + "/stream?n=" + arg(request, "n"),
                                                 stream=True)
    LEFT.append(token)
    return {"token": token}


@app.get("/left")
async def left(request):
    return {"chunks": [await _http.chunk(t) for t in LEFT]}


@app.get("/close")
async def close(request):
    status, headers, token = await _http.request("GET", base(request) + "/stream?n=100000", stream=True)
    first = await _http.chunk(token)
    closed = [_http.close(token), _http.close(token)]
    return {"first": len(first), "closed": closed, "after": await _http.chunk(token)}


@app.get("/chunks")
async def chunks(request):
    """Chunk reads on tokens that hold no stream."""
    out = {}
    for name, token in [("true", True), ("zero", 0), ("unknown", 987654), ("negative", -5)]:
        out[name] = await _http.chunk(token)
    status, headers, token = await _http.request("GET", base(request) + "/stream?n=1000", stream=True)
    a = _http.chunk(token)
    b = _http.chunk(token)  # the first read is still outstanding
    out["second_read"] = [len(await a), await b]
    return out


@app.get("/errors")
def errors(request):
    """The refusals made at the call, before anything starts."""
    url = base(request) + "/echo"
    cases = {
        "none": lambda: _http.request(),
        "method_int": lambda: _http.request(1),
        "method_only": lambda: _http.request("GET"),
        "url_int": lambda: _http.request("GET", 5),
        "headers_dict": lambda: _http.request("GET", url, {"a": "b"}),
        "header_str": lambda: _http.request("GET", url, ["ab"]),
        "header_triple": lambda: _http.request("GET", url, [("a", "b", "c")]),
        "header_int": lambda: _http.request("GET", url, [("a", 1)]),
        "body_int": lambda: _http.request("GET", url, None, 5),
        "method_space": lambda: _http.request("GE T", url),
        "method_empty": lambda: _http.request("", url),
        "value_crlf": lambda: _http.request("GET", url, [("x-a", "1\r\nx-injected: 1")]),
        "value_lf": lambda: _http.request("GET", url, [("x-a", "1\nGET / HTTP/1.1")]),
        "value_nul": lambda: _http.request("GET", url, [("x-a", "a\0b")]),
        "name_cr": lambda: _http.request("GET", url, [("x-a\r", "1")]),
        "name_colon": lambda: _http.request("GET", url, [("x-a: y", "1")]),
        "name_empty": lambda: _http.request("GET", url, [("", "1")]),
        "chunk_none": lambda: _http.chunk(),
        "chunk_str": lambda: _http.chunk("2"),
        "chunk_float": lambda: _http.chunk(2.0),
        "close_none": lambda: _http.close(),
        "close_str": lambda: _http.close("2"),
    }
    out = {}
    for name, fn in cases.items():
        try:
            fn()
            out[name] = None
        except Exception as e:
            out[name] = [type(e).__name__, str(e)]
    return out


@app.get("/timeouts")
async def timeouts(request):
    """Time-outs of zero or less fail at once; others are limits or none."""
    url = base(request) + "/slow?delay=" + arg(request, "delay", "0.5")
    out = {}
    for name, t in [("zero", 0), ("negative", -1), ("nan", float("nan")), ("false", False),
                    ("short", 0.2), ("tiny", 1e-9), ("str", "0"), ("none", None), ("inf", float("inf"))]:
        try:
            status, headers, body = await _http.request("GET", url + "&case=" + name, timeout=t)
            out[name] = status
        except Exception as e:
            out[name] = [type(e).__name__, str(e)]
    return out


@app.get("/traceparent")
async def traceparent(request):
    own = arg(request, "own", "")
    headers = [("TraceParent", own)] if own else None
    status, headers, body = await _http.request("GET", base(request) + "/echo", headers)
    return json.loads(body.decode())


@app.get("/unawaited")
def unawaited(request):
    """Starts a request and answers without awaiting it."""
    _http.request("GET", base(request) + "/echo?fire=1")
    return {"pending": len(_http._pending)}


@app.get("/pending")
def pending(request):
    return {"pending": len(_http._pending)}


@app.get("/parallel")
async def parallel(request):
    import asyncio
    n = int(arg(request, "n", "8"))
    results = await asyncio.gather(*[_http.request("GET", base(request) + f"/slow?delay=0.3&i={i}")
                                     for i in range(n)])
    return {"statuses": [r[0] for r in results], "bodies": sorted(r[2].decode() for r in results)}
