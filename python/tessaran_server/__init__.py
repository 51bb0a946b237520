"""tessaran_server: write a web app for tessaran-server.

    from tessaran_server import App

    app = App()

    @app.get("/")
    def index(request):
        return "hello"

    @app.get("/users/{id}")
    def user(request, id):
        return {"id": id}

    @app.websocket("/echo")
    async def echo(ws):
        async for message in ws:
            await ws.send(message)

Serve it with `tessaran-server app.py`. Handlers may be plain or async
functions; they get a Request and the path parameters as keyword
arguments ("{id}" a str, "{id:int}" an int, "{x:float}" a float, a last
"{rest:path}" the rest of the path), checked against the handler when the
route is declared. They answer a str (text), bytes, a dict or list (JSON),
a generator or any iterable or async iterable of str or bytes (a streamed
body), a Response, redirect(url), file(path), (body, status),
(body, status, headers) or the server's own (status, headers, body); they
raise HTTPError(status, detail, headers) for an error answer. With
App(wants=["session"]) `request.session` is this browser's session and a
Response's set_session(), clear_session() and revoke(subject) change it.
The server reads the routes once, from `app.manifest_json()`, and matches
requests itself; a path that other methods take answers 405 with Allow.
"""

import json as _json

from tessaran_server._answers import (REVOKE_HEADER, SESSION_HEADER, AnswerError, HTTPError, Response,
                                      error_answer as _error_answer, file, redirect, to_answer as _to_answer)
from tessaran_server._routes import allowed_methods as _allowed_methods, check_handler as _check_handler, \
    split_path as _split_path

__all__ = ["App", "Request", "Response", "Route", "Router", "HTTPError", "AnswerError", "HandlerError", "WebSocket",
           "json_response", "redirect", "file", "apikey", "jwt", "basic", "session", "hash_password"]


def json_response(value, status=200, headers=None):
    return Response(_json.dumps(value), status, headers, "application/json")


def _unquote_plus(text):
    # Most names and values hold nothing to decode: walking their bytes would
    # give the same text back.
    if "%" not in text and "+" not in text and text.isascii():
        return text
    raw = bytearray()
    i = 0
    data = text.encode("utf-8")
    n = len(data)
    while i < n:
        c = data[i]
        if c == 43:  # "+"
            raw.append(32)
        elif c == 37 and i + 2 < n and _is_hex(data[i + 1]) and _is_hex(data[i + 2]):
            raw.append(int(data[i + 1:i + 3].decode("ascii"), 16))
            i += 2
        else:
            raw.append(c)
        i += 1
    return bytes(raw).decode("utf-8", "replace")


def _is_hex(c):
    return 48 <= c <= 57 or 65 <= c <= 70 or 97 <= c <= 102


def parse_query(text):
    """A query string as a dict of name to list of values, in order."""
    out = {}
    for piece in text.split("&"):
        if not piece:
            continue
        name, _, value = piece.partition("=")
        # The whole piece is tested once: then neither half needs decoding.
        if "%" in piece or "+" in piece or not piece.isascii():
            name = _unquote_plus(name)
            value = _unquote_plus(value)
        values = out.get(name)
        if values is None:
            out[name] = [value]
        else:
            values.append(value)
    return out


class Request:
    """The request the server hands to app.handle, with readers on top. The
    fields are read from the server's dict when first asked for."""

    def __init__(self, raw):
        self.raw = raw
        self._query = None

    @property
    def method(self):
        return self.raw["method"]

    @property
    def path(self):
        return self.raw["path"]

    @property
    def query_string(self):
        return self.raw["query_string"]

    @property
    def headers(self):
        """(name, value) pairs, names in lower case, in the request's order."""
        return self.raw["headers"]

    @property
    def body(self):
        return self.raw["body"]

    @property
    def params(self):
        return self.raw.get("params", {})

    @property
    def form(self):
        return self.raw.get("form", {})

    @property
    def files(self):
        return self.raw.get("files", {})

    @property
    def cookies(self):
        return self.raw.get("cookies", {})

    @property
    def request_id(self):
        return self.raw.get("request_id")

    @property
    def user(self):
        """Who the caller is, as the route's auth provider vouched for it:
        {"kind": "apikey"|"basic", "name": ...}, a JWT's claims, or the
        session member the session provider names; None for an anonymous
        caller."""
        text = self.raw.get("user", self.raw.get("w"))
        if text is None:
            return None
        return _json.loads(text)

    @property
    def session_text(self):
        """The session text as the app last set it, or None (no session, an
        expired or revoked one, or App(wants=["session"]) not given)."""
        return self.raw.get("session")

    @property
    def session(self):
        """The session as a value: its JSON when it was set as JSON (a dict
        for set_session({...})), else its text; None without a session."""
        text = self.raw.get("session")
        if text is None:
            return None
        try:
            return _json.loads(text)
        except ValueError:
            return text

    @property
    def query(self):
        """Name to list of values."""
        if self._query is None:
            self._query = parse_query(self.raw["query_string"])
        return self._query

    def arg(self, name, default=None):
        """The first value of a query parameter."""
        values = self.query.get(name)
        return values[0] if values else default

    def header(self, name, default=None):
        name = name.lower()
        for n, v in self.raw["headers"]:
            if n == name:
                return v
        return default

    def text(self):
        return self.raw["body"].decode("utf-8", "replace")

    def json(self):
        try:
            return _json.loads(self.raw["body"].decode("utf-8"))
        except RecursionError:  # CPython's reader past its depth
            raise HTTPError(400, TOO_DEEP)
        except (ValueError, UnicodeDecodeError) as e:
            if "too deeply nested" in str(e):  # our runtime's reader past its depth
                raise HTTPError(400, TOO_DEEP)
            raise HTTPError(400, "the body is not JSON")


TOO_DEEP = "the body's JSON is nested too deeply"

_ws = None


def _ws_module():
    # The host module exists only on the tessaran runtime, so it is taken
    # on first use rather than at import.
    global _ws
    if _ws is None:
        import _ws as module
        _ws = module
    return _ws


class WebSocket(Request):
    """A WebSocket session as its handler sees it: the upgrade request's
    fields, and messages in and out. The handler runs for the life of the
    connection; when it returns, what is still queued is sent, then a close
    frame."""

    @property
    def id(self):
        return self.raw["ws"]

    # recv, send and __anext__ run once per message: the module is reached
    # without a call once it is taken.
    def recv(self):
        """Awaitable: the next message, str for text, bytes for binary, None
        once the client has closed or gone."""
        return (_ws or _ws_module()).recv(self.raw["ws"])

    def send(self, data):
        """Awaitable: queues a str (text) or bytes (binary) message, waiting
        while the queue is full; OSError once the connection takes no more."""
        return (_ws or _ws_module()).send(self.raw["ws"], data)

    def close(self, code=1000, reason=""):
        """Sends a close frame (when the queue has room) and stops sending."""
        _ws_module().close(self.raw["ws"], code, reason)

    def __aiter__(self):
        return self

    async def __anext__(self):
        message = await (_ws or _ws_module()).recv(self.raw["ws"])
        if message is None:
            raise StopAsyncIteration
        return message


class Route:
    def __init__(self, method, path, handler, policy=None):
        self.method = method
        self.path = path
        self.handler = handler
        self.segments, self.names, self.tail, self.converters = _split_path(path)
        self.policy = policy or {}
        self.label = method + " " + path + " (handler " + getattr(handler, "__name__", "?") + ")"

    def describe(self):
        d = {"method": self.method, "path": self.path, "segments": self.segments, "names": self.names}
        if self.tail:
            d["tail"] = True
        if self.policy:
            d["policy"] = self.policy
        return d


# --- auth providers: each is the route table's provider object ---

def apikey(keys, header="x-api-key"):
    """Callers that send one of `keys` in `header` ("authorization" reads a
    bearer token). `keys` maps each key to the name the caller gets, or is
    a list of (key, name) pairs."""
    pairs = list(keys.items()) if isinstance(keys, dict) else [tuple(k) for k in keys]
    return {"kind": "apikey", "header": header, "keys": [[str(k), str(n)] for k, n in pairs]}


def jwt(secret=None, public_key=None, jwks_url=None, algorithms=None, issuer=None, audience=None, leeway=0):
    """Callers with a JSON Web Token as a bearer token, verified with an
    HMAC `secret`, a PEM `public_key` (RSA, EC or Ed25519) or the key set
    at `jwks_url`; `algorithms` narrows the key's own; `leeway` (whole
    seconds) eases the exp and nbf checks. The caller's user is the claims."""
    p = {"kind": "jwt"}
    if secret is not None:
        p["secret"] = secret
    elif public_key is not None:
        p["public_key"] = public_key
    elif jwks_url is not None:
        p["jwks_url"] = jwks_url
    else:
        raise ValueError("jwt() needs a secret, a public_key or a jwks_url")
    if algorithms is not None:
        p["algorithms"] = list(algorithms)
    if issuer is not None:
        p["issuer"] = issuer
    if audience is not None:
        p["audience"] = audience
    if leeway:
        p["leeway"] = int(leeway)
    return p


def basic(users, realm="tessaran"):
    """HTTP basic credentials: `users` maps each name to its
    hash_password() text (never the password itself)."""
    return {"kind": "basic", "realm": realm, "users": dict(users)}


def session(key="user"):
    """Callers whose app session holds `key`; the user is that member."""
    return {"kind": "session", "key": key}


def hash_password(password, iterations=600000, salt=None):
    """The stored form of a basic-auth password:
    "pbkdf2_sha256$<iterations>$<salt hex>$<key hex>" (PBKDF2-HMAC-SHA256,
    a random 16-byte salt, a 32-byte key)."""
    import hashlib
    if salt is None:
        import secrets
        salt = secrets.token_bytes(16)
    if isinstance(password, str):
        password = password.encode("utf-8")
    key = hashlib.pbkdf2_hmac("sha256", password, salt, int(iterations), 32)
    return "pbkdf2_sha256$%d$%s$%s" % (int(iterations), salt.hex(), key.hex())


def _policy(method, path, limit, body_limit, timeout, cache, csrf, auth=None, anonymous=False):
    p = {}
    if limit is not None:
        key, rate = limit if isinstance(limit, tuple) else (method + " " + path, limit)
        p["limit"] = {"key": key, "rate": rate}
    if body_limit is not None:
        p["body_limit"] = int(body_limit)
    if timeout is not None:
        p["timeout_ms"] = int(timeout * 1000)
    if cache is not None:
        p["cache"] = cache
    if csrf:
        p["csrf"] = True
    if auth is not None or anonymous:
        providers = [auth] if isinstance(auth, dict) else list(auth or ())
        p["auth"] = {"providers": providers, "anonymous": bool(anonymous)}
    return p


class Router:
    def __init__(self):
        self.routes = []

    def add(self, method, path, handler, limit=None, body_limit=None, timeout=None, cache=None, csrf=False,
            auth=None, anonymous=False):
        """`auth`: a provider or a list of them (apikey, jwt, basic,
        session), asked in order; `anonymous`: callers who present no
        credentials get through with no user."""
        route = Route(method, path, handler,
                      _policy(method, path, limit, body_limit, timeout, cache, csrf, auth, anonymous))
        self.routes.append(route)
        return route


async def _probe():
    pass


# The type of coroutine objects, taken once: a handler's result is tested
# against it on every request.
_probe = _probe()
_COROUTINE = type(_probe)
_probe.close()
del _probe


def _is_coroutine(value):
    return type(value) is _COROUTINE


def _not_found():
    return _error_answer(404, "not found")


class App:
    """The app object a module exposes as `app`."""

    def __init__(self, static=None, wants=(), fallback=None, cors_origins=(), session_subject=None, islands=()):
        self.router = Router()
        self.islands = list(islands)
        self.static = static
        self.wants = list(wants)
        self.fallback = fallback
        self.cors_origins = list(cors_origins)
        self.session_subject = session_subject
        self._startup = []
        self._shutdown = []

    # --- routes ---
    def route(self, path, methods=("GET",), **policy):
        if isinstance(methods, str):
            methods = (methods,)

        def register(handler):
            names = _split_path(path)[1]
            for method in methods:
                _check_handler(method + " " + path, handler, names, "ws" if method == "WEBSOCKET" else "request")
            for method in methods:
                self.router.add(method, path, handler, **policy)
            return handler
        return register

    def get(self, path, **policy):
        return self.route(path, ("GET",), **policy)

    def post(self, path, **policy):
        return self.route(path, ("POST",), **policy)

    def put(self, path, **policy):
        return self.route(path, ("PUT",), **policy)

    def patch(self, path, **policy):
        return self.route(path, ("PATCH",), **policy)

    def delete(self, path, **policy):
        return self.route(path, ("DELETE",), **policy)

    def websocket(self, path, **policy):
        """A WebSocket route: the handler gets a WebSocket and the path
        parameters, and talks to the client until it returns."""
        return self.route(path, ("WEBSOCKET",), **policy)

    # --- hooks ---
    def on_startup(self, fn):
        self._startup.append(fn)
        return fn

    def on_shutdown(self, fn):
        self._shutdown.append(fn)
        return fn

    async def startup(self):
        for fn in self._startup:
            r = fn()
            if _is_coroutine(r):
                await r

    async def shutdown(self):
        for fn in self._shutdown:
            r = fn()
            if _is_coroutine(r):
                await r

    # --- what the server reads ---
    def manifest_json(self):
        """The route table: the same text on every import of the same module."""
        doc = {"routes": [r.describe() for r in self.router.routes]}
        if self.fallback is not None:
            doc["fallback"] = self.fallback
        if self.session_subject is not None:
            doc["session_subject"] = self.session_subject
        if self.islands:
            doc["islands"] = self.islands
        return _json.dumps(doc, separators=(",", ":"))

    def cors_headers(self, origin):
        if "*" in self.cors_origins or origin in self.cors_origins:
            return [("access-control-allow-origin", origin), ("vary", "origin")]
        return []

    def handle(self, request):
        """The server's entry: a plain handler's answer comes back at once;
        an async handler's through a coroutine the server steps."""
        index = request.get("route")
        if index is None:
            allowed = _allowed_methods(self.router.routes, request["path"])
            if allowed and request["method"] not in allowed:
                return _error_answer(405, "method not allowed", [("allow", ", ".join(allowed))])
            return _not_found()
        route = self.router.routes[index]
        params = request["params"]
        if route.converters:
            params = dict(params)
            for name, convert in route.converters:
                try:
                    params[name] = convert(params[name])
                except (ValueError, OverflowError):
                    return _not_found()  # as if the path had not matched
        if "ws" in request:
            return _session(route, WebSocket(request), params)
        try:
            result = route.handler(Request(request), **params) if params else route.handler(Request(request))
        except HTTPError as e:
            return _error_answer(e.status, e.detail, e.headers)
        except Exception as e:
            if _passes(e):
                raise
            raise HandlerError(_raised(route, e)) from e
        if type(result) is _COROUTINE:
            return _finish(route, result)
        return _to_answer(result, route.label)


def _cancelled(e):
    return type(e).__name__ == "CancelledError"


class HandlerError(Exception):
    """What a handler raised, with the route it raised on; the server logs
    both under the request's fault id."""


def _passes(e):
    # Left as they are: the server's own interruptions and a cancel.
    return isinstance(e, (MemoryError, TimeoutError)) or _cancelled(e)


def _raised(route, e):
    text = str(e)
    return route.label + " raised " + type(e).__name__ + (": " + text if text else "")


async def _session(route, ws, params):
    # A session's handler answers nothing; its end closes the connection:
    # 1000 when it returns, 1011 when it raises (the server logs what it
    # raised under the request's id).
    try:
        pending = route.handler(ws, **params)
        if _is_coroutine(pending):
            await pending
    except HTTPError:
        pass
    except Exception as e:
        if not _cancelled(e):
            ws.close(1011, "internal error")
        raise
    ws.close(1000)
    return (200, [], b"")


async def _finish(route, pending):
    try:
        result = await pending
    except HTTPError as e:
        return _error_answer(e.status, e.detail, e.headers)
    except Exception as e:
        if _passes(e):
            raise
        raise HandlerError(_raised(route, e)) from e
    return _to_answer(result, route.label)
