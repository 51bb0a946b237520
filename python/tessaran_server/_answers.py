"""What a handler answers, turned into the server's (status, headers, body).

A body is a str, bytes, a dict or list (JSON), or anything that iterates
(a generator, an async generator, any iterable or async iterable of str or
bytes); iterables go to the server wrapped in the object with `next()` it
pulls a streamed body from. Anything else is refused here, before the head
goes out, with an AnswerError that names the route, the handler and what to
write instead: the server answers it 500 with a fault id and logs it.
"""

import json as _json

TEXT = "text/plain; charset=utf-8"
JSON = "application/json"
BYTES = "application/octet-stream"

BODIES = ("a str, bytes, a dict or list (sent as JSON), a generator or async generator, "
          "or any iterable or async iterable of str or bytes")
RESULTS = ("a str, bytes, a dict or list, a generator, a Response, "
           "(body, status) or (body, status, headers)")

_REASONS = {400: "bad request", 401: "not authenticated", 403: "forbidden", 404: "not found",
            405: "method not allowed", 409: "conflict", 422: "unprocessable content",
            500: "internal error"}


try:
    _BUFFERS = (bytearray, memoryview)
except NameError:  # our runtime has no memoryview
    _BUFFERS = (bytearray,)


class AnswerError(TypeError):
    """A handler's answer the package cannot send."""


class HTTPError(Exception):
    """Raise in a handler to answer {"detail": ...} with this status, and
    with `headers` (a dict or a list of pairs, such as WWW-Authenticate)."""

    def __init__(self, status, detail=None, headers=None):
        Exception.__init__(self, status, detail)
        self.status = status
        self.detail = detail if detail is not None else _REASONS.get(status, "error")
        self.headers = header_pairs(headers, "HTTPError")


def error_answer(status, detail, headers=()):
    return (status, [("content-type", JSON)] + list(headers), _json.dumps({"detail": detail}))


def _type_name(value):
    if value is None:
        return "None"
    name = type(value).__name__
    return ("an " if name[:1] in "aeiouAEIOU" else "a ") + name


def header_pairs(headers, where):
    """A dict or a list of (name, value) pairs as a new list of str pairs;
    a list may name a header more than once."""
    if headers is None:
        return []
    items = headers.items() if isinstance(headers, dict) else headers
    if isinstance(items, (str, bytes)) or not hasattr(items, "__iter__"):
        raise TypeError(where + ": headers are a dict or a list of (name, value) pairs, not "
                        + _type_name(headers))
    out = []
    for h in items:
        if not isinstance(h, (tuple, list)) or len(h) != 2:
            raise TypeError(where + ": a header is a (name, value) pair, not " + repr(h)
                            + ": write headers={\"name\": \"value\"} or [(\"name\", \"value\")]")
        name, value = h
        if not isinstance(name, str):
            raise TypeError(where + ": the header name " + repr(name) + " is not a str")
        if isinstance(value, int) and not isinstance(value, bool):
            value = str(value)
        elif not isinstance(value, str):
            raise TypeError(where + ": the value of the header " + name + " is " + _type_name(value)
                            + ": give a str")
        out.append((name, value))
    return out


def _has(headers, name):
    for n, _ in headers:
        if n.lower() == name:
            return True
    return False


def _chunk(item, label):
    if isinstance(item, (str, bytes)):
        return item
    if isinstance(item, _BUFFERS):
        return bytes(item)
    raise AnswerError(label + ": a streamed body gave " + _type_name(item) + ": yield str or bytes")


class IterBody:
    """A sync iterable as the server's stream object."""

    def __init__(self, iterable, label):
        self.it = iter(iterable)
        self.source = iterable
        self.label = label

    def next(self):
        for item in self.it:
            return _chunk(item, self.label)
        return None

    def close(self):
        close = getattr(self.source, "close", None)
        if callable(close):
            close()


class AsyncIterBody:
    """An async iterable as the server's stream object: next() gives a
    coroutine that finishes with the item."""

    def __init__(self, iterable, label):
        aiter = getattr(iterable, "__aiter__", None)
        self.it = aiter() if aiter is not None else iterable
        self.label = label

    def next(self):
        return self._item()

    async def _item(self):
        try:
            item = await self.it.__anext__()
        except StopAsyncIteration:
            return None
        return _chunk(item, self.label)


def body_of(body, label):
    """(default content type or None, body for the server)."""
    t = type(body)
    if t is str:
        return TEXT, body
    if t is bytes:
        return (BYTES if body else None), body
    if t is dict or t is list:
        return JSON, _json.dumps(body)
    if isinstance(body, _BUFFERS):
        return BYTES, bytes(body)
    if isinstance(body, (dict, list)):
        return JSON, _json.dumps(body)
    if isinstance(body, str):
        return TEXT, str(body)
    if isinstance(body, bytes):
        return BYTES, bytes(body)
    if callable(getattr(body, "next", None)):
        return None, body  # already the server's stream object
    if hasattr(body, "__aiter__") or hasattr(body, "__anext__"):
        return None, AsyncIterBody(body, label)
    if hasattr(body, "__iter__"):
        return None, IterBody(body, label)
    raise AnswerError(label + ": the body is " + _type_name(body) + ": give " + BODIES)


def _status(status, label):
    if type(status) is not int or not 100 <= status <= 599:
        raise AnswerError(label + ": the status " + repr(status) + " is not an HTTP status: give an int from 100 to 599")
    return status


# The answer headers the server carries out itself and never sends on.
SESSION_HEADER = "x-tessaran-session"
REVOKE_HEADER = "x-tessaran-session-revoke"


def _session_text(value):
    # A str is kept as it is; anything else travels as compact JSON.
    if isinstance(value, str):
        return value
    return _json.dumps(value, separators=(",", ":"))


class Response:
    """An answer with its status and headers: headers are a dict or a list
    of (name, value) pairs (a list may repeat a name, as for set-cookie)."""

    def __init__(self, body=b"", status=200, headers=None, content_type=None):
        self.body = b"" if body is None else body
        self.status = status
        self.headers = header_pairs(headers, "Response")
        if content_type is not None:
            self._drop("content-type")
            self.headers.append(("content-type", content_type))

    def _drop(self, name):
        self.headers = [h for h in self.headers if h[0].lower() != name]

    def set_session(self, value):
        """Starts or replaces this browser's session: a str is kept as it
        is, a dict (or any JSON value) as its JSON. A dict's "user" member
        (App(session_subject=...) names another) is the subject that
        revoke() signs out. Needs App(wants=["session"])."""
        text = _session_text(value)
        if text == "-":
            text = '"-"'  # the bare "-" would clear it
        self._drop(SESSION_HEADER)
        self.headers.append((SESSION_HEADER, text))
        return self

    def clear_session(self):
        """Ends this browser's session."""
        self._drop(SESSION_HEADER)
        self.headers.append((SESSION_HEADER, "-"))
        return self

    def revoke(self, subject):
        """Signs the subject out everywhere: every session of it made up to
        now stops being accepted, on every worker and after a restart.
        None (no subject) revokes nothing."""
        if subject is None:
            return self
        if not isinstance(subject, str):
            subject = _json.dumps(subject)
        self.headers.append((REVOKE_HEADER, _json.dumps(subject)))
        return self

    def set_cookie(self, name, value, max_age=None, expires=None, path="/", domain=None, secure=False,
                   httponly=True, samesite="Lax"):
        """Adds a set-cookie header. `max_age` in seconds; `expires` an
        HTTP date text; `samesite` "Lax", "Strict", "None" (which browsers
        take only with secure=True) or None to leave it out."""
        self.headers.append(("set-cookie", cookie_text(name, value, max_age, expires, path, domain, secure,
                                                       httponly, samesite)))
        return self

    def delete_cookie(self, name, path="/", domain=None, secure=False, httponly=True, samesite="Lax"):
        """Tells the browser to drop the cookie: same name, path and domain
        as it was set with."""
        self.headers.append(("set-cookie", cookie_text(name, "", 0, "Thu, 01 Jan 1970 00:00:00 GMT", path, domain,
                                                       secure, httponly, samesite)))
        return self

    def answer(self, label="Response"):
        status = _status(self.status, label)
        kind, body = body_of(self.body, label)
        headers = self.headers
        if kind is not None and not _has(headers, "content-type"):
            headers = headers + [("content-type", kind)]
        return (status, headers, body)


_TOKEN = frozenset("!#$%&'*+-.^_`|~0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ")


def _cookie_octets(value):
    for c in value:
        o = ord(c)
        if o < 0x21 or o > 0x7E or c in '",;\\':
            return False
    return True


def _attribute_safe(value):
    for c in value:
        if ord(c) < 0x20 or ord(c) == 0x7F or c == ";":
            return False
    return True


def cookie_text(name, value, max_age, expires, path, domain, secure, httponly, samesite):
    if not isinstance(name, str) or not name or any(c not in _TOKEN for c in name):
        raise ValueError("set_cookie(): the name " + repr(name) + " is not a cookie name (letters, digits, - _ . !)")
    if not isinstance(value, str):
        raise TypeError("set_cookie(): the value is " + _type_name(value) + ": give a str")
    if not _cookie_octets(value):
        raise ValueError("set_cookie(): the value of " + name + " holds a space, a quote, a comma, a semicolon, "
                         "a backslash or a character outside ASCII: encode it first (base64 or %-escapes)")
    parts = [name + "=" + value]
    if max_age is not None:
        parts.append("Max-Age=%d" % int(max_age))
    for attr, given in (("Expires", expires), ("Path", path), ("Domain", domain)):
        if given is None:
            continue
        if not isinstance(given, str) or not _attribute_safe(given):
            raise ValueError("set_cookie(): " + attr.lower() + " " + repr(given) + " cannot be a cookie attribute")
        parts.append(attr + "=" + given)
    if secure:
        parts.append("Secure")
    if httponly:
        parts.append("HttpOnly")
    if samesite is not None:
        if samesite not in ("Lax", "Strict", "None"):
            raise ValueError("set_cookie(): samesite is \"Lax\", \"Strict\", \"None\" or None, not " + repr(samesite))
        if samesite == "None" and not secure:
            raise ValueError("set_cookie(): browsers drop SameSite=None without Secure: give secure=True")
        parts.append("SameSite=" + samesite)
    return "; ".join(parts)


def _header_safe(text):
    for c in text:
        o = ord(c)
        if o < 0x20 or o == 0x7F:
            return False
    return True


def redirect(url, status=303):
    """A redirect to `url`: 303 (see other) by default, as after a form
    post; 301, 302, 307 and 308 as the case needs."""
    if not isinstance(url, str) or not _header_safe(url):
        raise ValueError("redirect(): the url " + repr(url) + " cannot be a Location header (no control characters)")
    if type(status) is not int or not 300 <= status <= 399:
        raise ValueError("redirect(): the status " + repr(status) + " is not a redirect: give 301, 302, 303, 307 or 308")
    return Response(b"", status, [("location", url)])


def file(path, content_type=None):
    """Answers with the file at `path`, which must lie inside the app's
    folder (a relative path is taken from the server's working folder;
    `__file__.rsplit("/", 1)[0]` is the app's): the server sends it with
    its length, ranges, ETag and Last-Modified, and the content type of its
    extension unless `content_type` names one. A missing file answers 404."""
    fspath = getattr(path, "__fspath__", None)
    if fspath is not None:
        path = fspath()
    if not isinstance(path, str):
        raise TypeError("file(): the path is " + _type_name(path) + ": give a str")
    for c in path:
        if not 32 <= ord(c) <= 126:
            raise ValueError("file(): the path " + repr(path) + " holds a character outside printable ASCII; "
                             "the server takes only such paths: rename the file or link it under such a name")
    r = Response(b"", 200, [("x-tessaran-file", path)])
    if content_type is not None:
        r.headers.append(("content-type", content_type))
    return r


def to_answer(result, label):
    """A handler's result as the server's (status, headers, body)."""
    t = type(result)
    if t is tuple:
        n = len(result)
        if n == 3 and type(result[0]) is int and type(result[1]) is not int:
            # The server's own (status, headers, body): only the body is made sendable.
            body = result[2]
            tb = type(body)
            if tb is str or tb is bytes:
                return result
            return (result[0], result[1], body_of(body, label)[1])
        if n in (2, 3) and type(result[1]) is int:
            headers = header_pairs(result[2], label) if n == 3 else []
            first = result[0]
            if isinstance(first, Response):
                status, own, body = first.answer(label)
                return (_status(result[1], label), own + headers, body)
            kind, body = body_of(first, label)
            if kind is not None and not _has(headers, "content-type"):
                headers.append(("content-type", kind))
            return (_status(result[1], label), headers, body)
        raise AnswerError(label + " returned a tuple of " + str(n) + " items: return (body, status) or "
                          "(body, status, headers)")
    if isinstance(result, Response):
        return result.answer(label)
    if result is None:
        raise AnswerError(label + " returned None: return " + RESULTS + " (a return statement missing?)")
    kind, body = body_of(result, label)
    return (200, [("content-type", kind)] if kind is not None else [], body)
