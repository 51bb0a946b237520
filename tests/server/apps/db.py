"""The app behind the _db tests: SQL run through _db on files the test names,
the messages of refused calls, and values coming back as the test wants to
compare them (bytes as hex, floats as repr, NaN-free)."""
import _db
import _host

from tessaran_server import App, json_response

app = App()
STARTED = {}


def arg(request, name, default=""):
    return request.query.get(name, [default])[0]


def plain(v):
    if isinstance(v, bytes):
        return {"bytes": v.hex()}
    if isinstance(v, float):
        return {"float": repr(v)}
    return v


def rows_out(result):
    names, rows = result
    return {"names": names, "rows": [[plain(v) for v in row] for row in rows],
            "row_types": [type(row).__name__ for row in rows]}


async def failure(aw):
    try:
        got = await aw
    except Exception as e:
        return type(e).__name__ + ": " + str(e)
    return ["resolved", got]


@app.on_startup
async def startup():
    # A hook is driven without the worker's loop: its operations still run.
    h = await _db.connect(":memory:")
    await _db.execute(h, "CREATE TABLE t (x)")
    await _db.execute(h, "INSERT INTO t VALUES (?)", ["from the startup hook"])
    STARTED["row"] = (await _db.query(h, "SELECT x FROM t"))[1][0][0]
    _db.close(h)


@app.get("/started")
def started(request):
    return STARTED


@app.get("/fast")
def fast(request):
    return {"fast": True}


@app.post("/open")
async def open_db(request):
    try:
        return {"handle": await _db.connect(arg(request, "path"))}
    except RuntimeError as e:
        return {"error": str(e)}


@app.post("/run")
async def run(request):
    """Runs a list of steps on one handle: [op, sql, params] each."""
    body = request.json()
    h = body["handle"]
    out = []
    for op, sql, *params in body["steps"]:
        fn = getattr(_db, op)
        if params and params[0] is not None:
            params = [decode(params[0])]
        try:
            r = await fn(h, sql, *params)
        except RuntimeError as e:
            out.append({"error": str(e)})
            continue
        out.append(rows_out(r) if op == "query" else {"result": list(r)})
    return json_response(out)


@app.post("/together")
async def together(request):
    """The steps of /run all called before the first is awaited: their
    statements wait in the worker's queue together."""
    body = request.json()
    h = body["handle"]
    calls = []
    for op, sql, *params in body["steps"]:
        if params and params[0] is not None:
            params = [decode(params[0])]
        calls.append((op, getattr(_db, op)(h, sql, *params)))
    out = []
    for op, fut in calls:
        try:
            r = await fut
        except RuntimeError as e:
            out.append({"error": str(e)})
            continue
        out.append(rows_out(r) if op == "query" else {"result": list(r)})
    return json_response(out)


def decode(params):
    """JSON cannot carry every type: tagged values stand for the rest."""
    out = []
    for p in params:
        if isinstance(p, dict):
            kind, v = next(iter(p.items()))
            p = {"bytes": lambda: bytes.fromhex(v), "bytearray": lambda: bytearray.fromhex(v),
                 "nan": lambda: float("nan"), "float": lambda: float(v)}[kind]()
        out.append(p)
    return out


@app.post("/close")
def close(request):
    return {"closed": _db.close(int(arg(request, "handle")))}


@app.get("/types")
async def types(request):
    """Every parameter type stored and read back on one in-memory handle."""
    h = await _db.connect(":memory:")
    await _db.execute(h, "CREATE TABLE v (n INTEGER PRIMARY KEY, x)")
    values = [None, True, False, 0, -7, 2 ** 40, -9223372036854775807 - 1, 9223372036854775807, 1.5, -0.25, 1e300, float("nan"),
              "", "héllo ✓", "a\x00b", b"", b"\x00\xff", bytearray(b"ab"), ("tuple",)]
    for v in values:
        params = list(v) if isinstance(v, tuple) else [v]
        await _db.execute(h, "INSERT INTO v (x) VALUES (?)", tuple(params))
    names, rows = await _db.query(h, "SELECT n, x, typeof(x) FROM v ORDER BY n")
    _db.close(h)
    return {"names": names, "rows": [[n, plain(x), t, type(x).__name__] for n, x, t in rows]}


@app.get("/refusals")
async def refusals(request):
    h = await _db.connect(":memory:")
    await _db.execute(h, "CREATE TABLE t (x)")
    calls = [
        lambda: _db.connect(),
        lambda: _db.connect(5),
        lambda: _db.connect("a\x00b.db"),
        lambda: _db.execute(),
        lambda: _db.execute(2.0, "SELECT 1"),
        lambda: _db.execute("2", "SELECT 1"),
        lambda: _db.execute(True, "SELECT 1"),
        lambda: _db.query(-1, "SELECT 1"),
        lambda: _db.query(-1),
        lambda: _db.query(h),
        lambda: _db.execute(h, b"SELECT 1"),
        lambda: _db.query(h, None),
        lambda: _db.batch(h),
        lambda: _db.batch(h, 1),
        lambda: _db.execute(h, "INSERT INTO t VALUES (?)", {"a": 1}),
        lambda: _db.execute(h, "INSERT INTO t VALUES (?)", [{}]),
        lambda: _db.query(h, "SELECT ?", "x"),
        lambda: _db.query(h, "SELECT ?, ?", [1, object()]),
        lambda: _db.close(),
        lambda: _db.close(2.0),
        lambda: _db.close("2"),
        lambda: _db.close(handle=5),
    ]
    out = []
    for c in calls:
        try:
            c()
            out.append("no error")
        except Exception as e:
            out.append(type(e).__name__ + ": " + str(e))
    # Nothing was started by a refused call: only the table exists.
    after = await _db.query(h, "SELECT count(*) FROM t")
    _db.close(h)
    return {"refusals": out, "rows": after[1][0][0], "close_unknown": _db.close(-1)}


@app.get("/handles")
async def handles(request):
    a = await _db.connect(":memory:")
    b = await _db.connect(":memory:")
    await _db.execute(a, "CREATE TABLE t (x)")
    # Two handles are two connections: b has no table t.
    missing = await failure(_db.query(b, "SELECT x FROM t"))
    # Keyword arguments are ignored: no parameter is bound.
    kw = await failure(_db.execute(a, "INSERT INTO t VALUES (?)", params=[1]))
    started = _db.execute(a, "INSERT INTO t VALUES (1)")
    _db.close(a)
    after_close = None
    try:
        _db.query(a, "SELECT 1")
    except ValueError as e:
        after_close = str(e)
    done = await started
    _db.close(b)
    return {"a": a, "b": b, "missing": missing, "started_before_close": list(done), "after_close": after_close,
            "keyword_params": kw}


@app.get("/pending")
async def pending(request):
    h = await _db.connect(":memory:")
    saved = _db._pending
    del _db._pending
    try:
        _db.execute(h, "SELECT 1")
        msg = "no error"
    except RuntimeError as e:
        msg = str(e)
    _db._pending = saved
    ok = await _db.execute(h, "CREATE TABLE t (x)")
    _db.close(h)
    return {"missing": msg, "after": list(ok)}


@app.get("/sleep")
async def sleep(request):
    await _host.sleep(float(arg(request, "s", "0.1")))
    return {"slept": True}
