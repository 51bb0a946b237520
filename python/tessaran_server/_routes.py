"""Route paths and handlers: "{name}", "{name:int}", "{name:float}" and a
last "{name:path}" segment; the handler's parameters checked against the
path's when the route is declared, so a mismatch stops the import with a
message that says what to write. The server matches paths itself; the
package converts the parameters and finds the methods a path allows when
the server found no route for the request's method."""

KINDS = ("", "int", "float", "path")
_DIGITS = frozenset("0123456789")


def to_int(text):
    digits = text[1:] if text.startswith("-") else text
    if not digits or any(c not in _DIGITS for c in digits):
        raise ValueError(text)
    return int(text)


def to_float(text):
    digits = text[1:] if text.startswith("-") else text
    whole, dot, part = digits.partition(".")
    if not whole or any(c not in _DIGITS for c in whole) or (dot and (not part or any(c not in _DIGITS for c in part))):
        raise ValueError(text)
    return float(text)


CONVERTERS = {"int": to_int, "float": to_float}


def split_path(path):
    """(segments: literal text or None for a parameter, names, tail, converters)."""
    if not isinstance(path, str) or not path.startswith("/"):
        raise ValueError("a route path starts with /: " + repr(path))
    segments = []
    names = []
    converters = []
    tail = False
    pieces = path[1:].split("/")
    if len(pieces) > 1 and pieces[-1] == "":
        pieces = pieces[:-1]
    for i, piece in enumerate(pieces):
        if piece.startswith("{") and piece.endswith("}"):
            name, _, kind = piece[1:-1].partition(":")
            if not name or kind not in KINDS:
                raise ValueError("a route parameter is {name}, {name:int}, {name:float} or {name:path}: " + repr(piece))
            if kind == "path":
                if i != len(pieces) - 1:
                    raise ValueError("{" + name + ":path} must be the last segment of " + repr(path))
                tail = True
            if name in names:
                raise ValueError("the parameter " + name + " appears twice in " + repr(path))
            names.append(name)
            segments.append(None)
            if kind in CONVERTERS:
                converters.append((name, CONVERTERS[kind]))
        elif piece.startswith("<") and piece.endswith(">") and len(piece) > 2:
            # Flask's spelling would otherwise be a literal that never matches.
            kind, _, name = piece[1:-1].rpartition(":")
            wanted = "{" + name + (":" + kind if kind else "") + "}"
            raise ValueError("a route parameter is written " + wanted + ", not " + piece + ": " + repr(path))
        else:
            segments.append(piece)
    return segments, names, tail, converters


def request_segments(path):
    pieces = path.split("/")[1:]
    if len(pieces) > 1 and pieces[-1] == "":
        pieces.pop()
    return pieces


def matches(route, pieces):
    """Whether the route's path takes these request segments (literals
    compared as sent, as the server does)."""
    segments = route.segments
    m = len(segments)
    if route.tail:
        if m == 0 or len(pieces) < m - 1:
            return False
        m -= 1
    elif len(pieces) != m:
        return False
    for i in range(m):
        lit = segments[i]
        if lit is not None and lit != pieces[i]:
            return False
    return True


def allowed_methods(routes, path):
    """The HTTP methods the routes allow on this path, HEAD after GET."""
    pieces = request_segments(path)
    out = []
    for route in routes:
        method = route.method
        if method != "WEBSOCKET" and method not in out and matches(route, pieces):
            out.append(method)
    if "GET" in out and "HEAD" not in out:
        out.insert(out.index("GET") + 1, "HEAD")
    return out


# --- handler signatures ---

_UNKNOWN = object()
_VARARGS = 0x04
_VARKEYWORDS = 0x08


def _describe(fn, params):
    return getattr(fn, "__name__", "handler") + "(" + ", ".join(params) + ")"


def signature_of(fn):
    """(positional-or-keyword names, keyword-only names, required names,
    takes *args, takes **kwargs), or None when it cannot be read."""
    skip = 0
    code = getattr(fn, "__code__", None)
    if code is None:
        func = getattr(fn, "__func__", None)
        code = getattr(func, "__code__", None)
        if code is None or getattr(fn, "__self__", None) is None:
            return None
        skip = 1
        fn = func
    try:
        count = code.co_argcount
        kwonly = getattr(code, "co_kwonlyargcount", 0)
        names = list(code.co_varnames[:count + kwonly])
        flags = code.co_flags
    except (AttributeError, TypeError):
        return None
    defaults = getattr(fn, "__defaults__", None) or ()
    kwdefaults = getattr(fn, "__kwdefaults__", _UNKNOWN)
    positional = names[:count]
    keyword_only = names[count:]
    required = set(positional[:len(positional) - len(defaults)])
    if kwdefaults is not _UNKNOWN:  # where it cannot be read, keyword-only ones count as optional
        required |= {n for n in keyword_only if n not in (kwdefaults or {})}
    return positional[skip:], keyword_only, required, bool(flags & _VARARGS), bool(flags & _VARKEYWORDS)


def check_handler(label, fn, names, first="request"):
    """Refuses, with the fix, a handler that cannot take the first argument
    (the request, or the WebSocket) and the route's path parameters as
    keywords."""
    if not callable(fn):
        raise TypeError(label + ": the handler " + repr(fn) + " is not a function")
    sig = signature_of(fn)
    if sig is None:
        return
    positional, keyword_only, required, varargs, varkw = sig
    want = _describe(fn, [first] + list(names))
    shown = _describe(fn, positional + (["*args"] if varargs else []) + keyword_only + (["**kwargs"] if varkw else []))
    if not positional and not varargs:
        raise TypeError(label + ": the handler " + shown + " takes no " + first + ": write def " + want)
    if positional and positional[0] in names:
        raise TypeError(label + ": the handler " + shown + " gets the " + first + " as its first argument, not "
                        + positional[0] + ": write def " + want)
    takes = positional[1:] + keyword_only
    missing = [n for n in names if n not in takes]
    if missing and not varkw:
        raise TypeError(label + ": the handler " + shown + " does not take the path parameter"
                        + ("s " if len(missing) > 1 else " ") + ", ".join(missing) + ": write def " + want)
    extra = [n for n in takes if n in required and n not in names]
    if extra:
        raise TypeError(label + ": the handler " + shown + " needs " + ", ".join(extra)
                        + ", which the path does not give: write def " + want)
