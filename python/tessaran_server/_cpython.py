"""The CPython worker of tessaran-server's `--runtime cpython`.

The server starts one of these per worker as

    python3 -m tessaran_server._cpython --socket tcp:127.0.0.1:PORT \
        --index N --app APP.py [--path DIR ...]

with the run's token in TESSARAN_SERVER_WORKER_TOKEN. The worker imports
the app, runs its startup hooks, connects, says Hello and then answers the
server's frames (length, kind, id, payload; little-endian) with asyncio
until the connection ends or SIGTERM comes, when it runs the shutdown
hooks and exits. The loop is uvloop's when it is installed, else the
standard library's.

Apps reach the other workers through this module:

    from tessaran_server import _cpython
    _cpython.publish("topic", "message")      # every worker hears it
    _cpython.on_broadcast(fn)                 # fn(topic, message, seq)
"""

import asyncio
import importlib
import json
import os
import signal
import struct
import sys
import traceback
from urllib.parse import parse_qsl

REQUEST, RESPONSE_HEAD, NEXT_CHUNK, CHUNK, CANCEL, PUBLISH, BROADCAST, CORS_QUERY, CORS_ANSWER, HELLO = range(1, 11)
HEADER = struct.Struct("<IBI")
# A frame header followed by the 4-byte JSON length of a Request or a head.
JSON_HEADER = struct.Struct("<IBII")
_unpack_header = HEADER.unpack_from
_unpack_le32 = struct.Struct("<I").unpack_from
_pack_json_header = JSON_HEADER.pack
MAX_FRAME = 64 << 20
# A whole body larger than this goes in chunks, so no frame nears the cap.
WHOLE_BODY = 1 << 20
PIECE = 256 << 10

_worker = None
_listeners = []


def publish(topic, message):
    """Sends a message to every worker of the server, this one included."""
    if _worker is None:
        raise RuntimeError("publish() works inside a tessaran-server CPython worker")
    _worker.send(PUBLISH, 0, json.dumps({"t": topic, "m": message}, separators=(",", ":")).encode())


def on_broadcast(fn):
    """fn(topic, message, seq) runs for each message published by any worker."""
    _listeners.append(fn)
    return fn


def frame(kind, ident, payload=b""):
    return HEADER.pack(len(payload) + 5, kind, ident) + payload


_encode = json.JSONEncoder(separators=(",", ":"), ensure_ascii=False).encode
_decode = json.JSONDecoder().decode
# The server writes compact JSON, so the scanner can start at the first
# byte; anything it does not take whole goes through _decode for its error.
_scan = json.JSONDecoder().scan_once
_quote = json.encoder.encode_basestring


def head_of(text):
    try:
        doc, end = _scan(text, 0)
    except StopIteration:
        doc, end = None, -1
    if end != len(text) or type(doc) is not dict:
        doc = _decode(text)
    return doc


def json_bytes(value):
    return _encode(value).encode("utf-8")


def _args(argv):
    opts = {"paths": []}
    i = 0
    while i < len(argv):
        name = argv[i]
        value = argv[i + 1] if i + 1 < len(argv) else None
        if value is None:
            raise SystemExit("tessaran_server._cpython: " + name + " needs a value")
        if name == "--socket":
            opts["socket"] = value
        elif name == "--index":
            opts["index"] = int(value)
        elif name == "--app":
            opts["app"] = value
        elif name == "--path":
            opts["paths"].append(value)
        else:
            raise SystemExit("tessaran_server._cpython: unknown option " + name)
        i += 2
    for need in ("socket", "index", "app"):
        if need not in opts:
            raise SystemExit("tessaran_server._cpython: --" + need + " is required")
    return opts


def load_app(path, paths):
    """The app object of the module at `path`; raises what the import raised."""
    directory, name = os.path.split(os.path.abspath(path))
    module = name[:-3] if name.endswith(".py") else name
    for p in reversed([directory] + list(paths)):
        if p not in sys.path:
            sys.path.insert(0, p)
    mod = importlib.import_module(module)
    app = getattr(mod, "app", None)
    if app is None:
        raise RuntimeError(module + " defines no `app`: it must be a tessaran_server.App")
    return app


def hello_of(app, token):
    doc = {"token": token}
    doc["paths"] = [r.method + " " + r.path for r in getattr(getattr(app, "router", None), "routes", [])]
    static = getattr(app, "static", None)
    if isinstance(static, str):
        doc["static"] = static
    doc["wants"] = [w for w in getattr(app, "wants", []) if isinstance(w, str)]
    manifest = getattr(app, "manifest_json", None)
    if manifest is not None:
        text = manifest()
        if isinstance(text, str):
            doc["manifest"] = text
    return doc


def _multi(d, key, value):
    if key not in d:
        d[key] = value
    elif isinstance(d[key], list):
        d[key].append(value)
    else:
        d[key] = [d[key], value]


def _cookies(text):
    out = {}
    for piece in text.split(";"):
        name, eq, value = piece.strip().partition("=")
        if eq and name:
            out[name.strip()] = value.strip()
    return out


def request_of(head, body, wants_cookies):
    """The dict app.handle gets, as the server's own runtime builds it."""
    headers = [(n, v) for n, v in head["h"]]
    req = {"method": head["m"], "path": head["p"], "query_string": head["q"], "headers": headers, "body": body}
    if len(head) > 4:
        if "r" in head:
            req["route"] = head["r"]
            req["params"] = {n: v for n, v in head.get("a", ())}
        if "i" in head:
            req["request_id"] = head["i"]
        if "s" in head:
            req["session"] = head["s"]
        if "w" in head:
            req["user"] = head["w"]
        if "t" in head:
            req["traceparent"] = head["t"]
    cookie = content_type = None
    for n, v in headers:
        if n == "cookie":
            if cookie is None:
                cookie = v
        elif n == "content-type" and content_type is None:
            content_type = v
    if wants_cookies and cookie is not None:
        req["cookies"] = _cookies(cookie)
    form = {}
    for n, v in head.get("f", ()):
        _multi(form, n, v)
    if content_type is not None and content_type.split(";")[0].strip().lower() == "application/x-www-form-urlencoded":
        for fn, fv in parse_qsl(body.decode("utf-8", "replace"), keep_blank_values=True):
            _multi(form, fn, fv)
    if form:
        req["form"] = form
    if head.get("u"):
        files = {}
        for u in head["u"]:
            _multi(files, u["field"], {"filename": u["filename"], "content_type": u["content_type"],
                                       "size": u["size"], "safe_name": u["safe_name"], "path": u["path"]})
        req["files"] = files
    return req


def _is_awaitable(value):
    return asyncio.iscoroutine(value) or isinstance(value, asyncio.Future) or hasattr(value, "__await__")


class BadAnswer(Exception):
    pass


def check_answer(result):
    """(status, head JSON, body): body is bytes, or a stream object; the
    head JSON holds "s" and "h" and is left open for "stream"."""
    if type(result) is not tuple or len(result) != 3:
        raise BadAnswer("App.handle must answer (status, headers, body)")
    status, headers, body = result
    if type(status) is not int or not 100 <= status <= 599:
        if isinstance(status, bool) or not isinstance(status, int) or not 100 <= status <= 599:
            raise BadAnswer("App.handle: the status is not an HTTP status")
    pairs = []
    for h in headers:
        if type(h) not in (tuple, list) or len(h) != 2 or type(h[0]) is not str or type(h[1]) is not str:
            if not isinstance(h, (tuple, list)) or len(h) != 2 or not isinstance(h[0], str) or not isinstance(h[1], str):
                raise BadAnswer("App.handle: a header is not a (name, value) pair of strings")
        pairs.append("[" + _quote(h[0]) + "," + _quote(h[1]) + "]")
    if type(body) is str:
        body = body.encode("utf-8")
    elif isinstance(body, (bytes, bytearray, memoryview)):
        body = bytes(body)
    elif not hasattr(body, "next"):
        raise BadAnswer("App.handle: the body is not str, bytes or a stream")
    return status, '{"s":%d,"h":[%s]' % (status, ",".join(pairs)), body


_faults = [0]


def fault_id(index):
    """An id for a failure of a request that came without one (the server
    makes none with --log none): the time in microseconds and a count,
    hexadecimal like the server's own, the count kept apart per worker."""
    import time
    _faults[0] += 1
    return "%x-%x" % (int(time.time() * 1e6) & ((1 << 40) - 1), (_faults[0] << 8) | (index & 0xFF))


class WholeBody:
    """A large whole body handed out in pieces."""

    def __init__(self, data):
        self.data = memoryview(data)
        self.at = 0

    def next(self):
        if self.at >= len(self.data):
            return None
        piece = bytes(self.data[self.at:self.at + PIECE])
        self.at += PIECE
        return piece


class Worker:
    def __init__(self, app, index, token):
        self.app = app
        self.index = index
        self.token = token
        self.wants_cookies = "cookies" in getattr(app, "wants", [])
        self.tasks = {}
        self.streams = {}
        self.writer = None
        self.out = []
        self.flush_due = False
        self.reading = False  # inside data_received, which flushes at its end

    def send(self, kind, ident, payload=b""):
        # Frames made in one turn of the loop leave in one write.
        self.out.append(frame(kind, ident, payload))
        if not self.flush_due and not self.reading:
            self.flush_due = True
            asyncio.get_running_loop().call_soon(self.flush)

    def flush(self):
        self.flush_due = False
        out, self.out = self.out, []
        if out and self.writer is not None and not self.writer.is_closing():
            self.writer.write(b"".join(out))

    def head(self, ident, status, headers, body=b"", stream=False):
        doc = {"s": status, "h": headers}
        if stream:
            doc["stream"] = True
        self.send_head(ident, json_bytes(doc), body)

    def send_head(self, ident, j, body=b""):
        self.out.append(_pack_json_header(len(j) + len(body) + 9, RESPONSE_HEAD, ident, len(j)) + j + body)
        if not self.flush_due and not self.reading:
            self.flush_due = True
            asyncio.get_running_loop().call_soon(self.flush)

    def fail(self, ident, head, text):
        """A 500 like the server's own, the cause on standard error."""
        rid = head.get("i") or fault_id(self.index)
        sys.stderr.write("tessaran-server: CPython worker %d: 500 %s: %s\n" % (self.index, rid, text.rstrip()))
        self.head(ident, 500, [["content-type", "application/json"], ["x-fault-id", rid]],
                  json_bytes({"detail": "internal error", "id": rid}))

    def answer(self, ident, head, result):
        try:
            status, j, body = check_answer(result)
            j = j.encode("utf-8")
        except BadAnswer as e:
            return self.fail(ident, head, str(e))
        except Exception:
            return self.fail(ident, head, traceback.format_exc())
        if type(body) is bytes and len(body) > WHOLE_BODY:
            body = WholeBody(body)
        if type(body) is bytes:
            self.send_head(ident, j + b"}", body)
        else:
            self.streams[ident] = body
            self.send_head(ident, j + b',"stream":true}')

    def on_request(self, ident, payload):
        (j,) = _unpack_le32(payload)
        self.request(ident, payload[4:4 + j], payload[4 + j:])

    def request(self, ident, head, body):
        """A Request frame's head JSON (bytes) and body."""
        head = head_of(head.decode("utf-8"))
        try:
            result = self.app.handle(request_of(head, body, self.wants_cookies))
        except Exception:
            return self.fail(ident, head, traceback.format_exc())
        if type(result) is tuple:
            self.answer(ident, head, result)
        elif _is_awaitable(result):
            task = asyncio.ensure_future(self.finish(ident, head, result))
            self.tasks[ident] = task
            task.add_done_callback(lambda _t, i=ident: self.tasks.pop(i, None))
        else:
            self.answer(ident, head, result)

    async def finish(self, ident, head, pending):
        try:
            result = await pending
        except asyncio.CancelledError:
            raise
        except Exception:
            return self.fail(ident, head, traceback.format_exc())
        self.answer(ident, head, result)

    async def chunk(self, ident):
        stream = self.streams.get(ident)
        if stream is None:
            return self.send(CHUNK, ident, b"\x02no stream under this id")
        try:
            item = stream.next()
            if _is_awaitable(item):
                item = await item
        except asyncio.CancelledError:
            raise
        except Exception as e:
            self.streams.pop(ident, None)
            return self.send(CHUNK, ident, b"\x02" + ("%s: %s" % (type(e).__name__, e)).encode("utf-8", "replace"))
        if item is None:
            self.streams.pop(ident, None)
            return self.send(CHUNK, ident, b"\x01")
        if isinstance(item, str):
            item = item.encode("utf-8")
        if not isinstance(item, (bytes, bytearray, memoryview)):
            self.streams.pop(ident, None)
            return self.send(CHUNK, ident, b"\x02a stream chunk must be bytes or str")
        self.send(CHUNK, ident, b"\x00" + bytes(item))

    def on_next_chunk(self, ident):
        stream = self.streams.get(ident)
        nxt = getattr(stream, "next", None)
        if stream is not None and not asyncio.iscoroutinefunction(nxt):
            # A plain next() answers at once, without a task.
            try:
                item = nxt()
            except Exception as e:
                self.streams.pop(ident, None)
                return self.send(CHUNK, ident, b"\x02" + ("%s: %s" % (type(e).__name__, e)).encode("utf-8", "replace"))
            if not _is_awaitable(item):
                if item is None:
                    self.streams.pop(ident, None)
                    return self.send(CHUNK, ident, b"\x01")
                if isinstance(item, str):
                    item = item.encode("utf-8")
                if isinstance(item, (bytes, bytearray, memoryview)):
                    return self.send(CHUNK, ident, b"\x00" + bytes(item))
                self.streams.pop(ident, None)
                return self.send(CHUNK, ident, b"\x02a stream chunk must be bytes or str")
            self.streams[ident] = _Ready(item, stream)
        task = asyncio.ensure_future(self.chunk(ident))
        self.tasks[ident] = task
        task.add_done_callback(lambda _t, i=ident: self.tasks.pop(i, None) if self.tasks.get(i) is _t else None)

    def on_cancel(self, ident):
        task = self.tasks.pop(ident, None)
        if task is not None:
            task.cancel()
        stream = self.streams.pop(ident, None)
        close = getattr(stream, "close", None)
        if callable(close):
            try:
                close()
            except Exception:
                traceback.print_exc()

    def on_broadcast(self, payload):
        try:
            doc = json.loads(payload)
        except ValueError:
            return
        for fn in list(_listeners):
            try:
                fn(doc.get("t"), doc.get("m"), doc.get("s"))
            except Exception:
                traceback.print_exc()

    def on_cors(self, ident, payload):
        pairs = []
        try:
            got = self.app.cors_headers(payload.decode("utf-8", "replace"))
            pairs = [[n, v] for n, v in got if isinstance(n, str) and isinstance(v, str)]
        except Exception:
            traceback.print_exc()
        self.send(CORS_ANSWER, ident, json_bytes(pairs))

    def dispatch(self, kind, ident, payload):
        if kind == REQUEST:
            self.on_request(ident, payload)
        elif kind == NEXT_CHUNK:
            self.on_next_chunk(ident)
        elif kind == CANCEL:
            self.on_cancel(ident)
        elif kind == BROADCAST:
            self.on_broadcast(payload)
        elif kind == CORS_QUERY:
            self.on_cors(ident, payload)

    async def serve(self, host, port):
        loop = asyncio.get_running_loop()
        ended = loop.create_future()
        await loop.create_connection(lambda: _Link(self, ended), host, port)
        self.send(HELLO, self.index, json_bytes(hello_of(self.app, self.token)))
        await ended


class _Link(asyncio.Protocol):
    """The connection to the server: frames are taken apart as bytes come,
    and what they produced leaves in one write at the end of each read."""

    def __init__(self, worker, ended):
        self.worker = worker
        self.ended = ended
        self.buf = bytearray()

    def connection_made(self, transport):
        try:
            transport.get_extra_info("socket").setsockopt(6, 1, 1)  # TCP_NODELAY
        except (AttributeError, OSError):
            pass  # uvloop sets it on its own TCP transports
        self.worker.writer = transport

    def data_received(self, data):
        worker = self.worker
        buf = self.buf
        if buf:
            buf += data
            if len(buf) < 9:
                return
            (length,) = _unpack_le32(buf)
            if length <= MAX_FRAME and len(buf) < 4 + max(length, 5):
                return  # the frame is still incomplete: no copy until it is whole
            data = bytes(buf)
        at = 0
        n = len(data)
        dispatch = worker.dispatch
        request = worker.request
        worker.reading = True
        try:
            while n - at >= 9:
                length, kind, ident = _unpack_header(data, at)
                if length > MAX_FRAME:
                    sys.stderr.write("tessaran-server: CPython worker %d: a frame over the limit\n" % worker.index)
                    worker.writer.close()
                    buf.clear()
                    return
                end = at + 9 + (length - 5 if length > 5 else 0)
                if end > n:
                    break
                try:
                    if kind == REQUEST and length >= 9:
                        (j,) = _unpack_le32(data, at + 9)
                        split = min(at + 13 + j, end)
                        request(ident, data[at + 13:split], data[split:end])
                    else:
                        dispatch(kind, ident, data[at + 9:end])
                except Exception:
                    traceback.print_exc()
                at = end
        finally:
            worker.reading = False
        if at < n:
            buf[:] = data[at:]
        else:
            buf.clear()
        worker.flush()

    def connection_lost(self, exc):
        if not self.ended.done():
            self.ended.set_result(None)


class _Ready:
    """A stream whose next item is already an awaitable taken from it."""

    def __init__(self, first, stream):
        self.first = first
        self.stream = stream

    def next(self):
        first, self.first = self.first, None
        if first is not None:
            return first
        return self.stream.next()

    def close(self):
        close = getattr(self.stream, "close", None)
        if callable(close):
            close()


async def _run(worker, host, port):
    try:
        await worker.app.startup()
    except Exception:
        _say_failure(host, port, worker.index, worker.token, "@app.on_startup failed: " + traceback.format_exc())
        return 1
    stop = asyncio.Event()
    loop = asyncio.get_running_loop()
    loop.add_signal_handler(signal.SIGTERM, stop.set)
    loop.add_signal_handler(signal.SIGINT, stop.set)
    serving = asyncio.ensure_future(worker.serve(host, port))
    stopping = asyncio.ensure_future(stop.wait())
    await asyncio.wait([serving, stopping], return_when=asyncio.FIRST_COMPLETED)
    for t in list(worker.tasks.values()):
        t.cancel()
    try:
        await worker.app.shutdown()
    except Exception:
        traceback.print_exc()
    serving.cancel()
    stopping.cancel()
    return 0


def main(argv=None):
    global _worker
    # Run as -m, this module is __main__: the app's `from tessaran_server
    # import _cpython` must find this same module, not a second copy.
    sys.modules.setdefault("tessaran_server._cpython", sys.modules[__name__])
    opts = _args(sys.argv[1:] if argv is None else argv)
    token = os.environ.get("TESSARAN_SERVER_WORKER_TOKEN", "")
    address = opts["socket"]
    if not address.startswith("tcp:"):
        raise SystemExit("tessaran_server._cpython: --socket is tcp:HOST:PORT")
    host, _, port = address[4:].rpartition(":")
    index = opts["index"]
    try:
        app = load_app(opts["app"], opts["paths"])
    except BaseException:
        _say_failure(host, int(port), index, token, traceback.format_exc())
        sys.exit(1)
    worker = Worker(app, index, token)
    _worker = worker
    use_fast_loop()
    sys.exit(asyncio.run(_run(worker, host, int(port))))


def use_fast_loop():
    """uvloop's event loop when it is installed (it halves the loop's
    share of a request); the standard library's otherwise."""
    try:
        import uvloop
        policy = uvloop.EventLoopPolicy()
    except Exception:  # missing, or a build that does not fit this Python
        return False
    asyncio.set_event_loop_policy(policy)
    return True


def _say_failure(host, port, index, token, text):
    """Hello with the load error, so the server can show it."""
    import socket
    try:
        with socket.create_connection((host, port), timeout=10) as s:
            s.sendall(frame(HELLO, index, json_bytes({"token": token, "error": text.rstrip()})))
    except OSError:
        sys.stderr.write(text)


if __name__ == "__main__":
    main()
