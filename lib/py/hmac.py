# hmac: HMAC-SHA-256 and the constant-time comparison over the server's
# _hash module. Other digests are refused rather than computed as SHA-256.

try:
    import _hash
except ImportError:
    _hash = None

from hashlib import _as_bytes

__all__ = ["HMAC", "compare_digest", "digest", "new"]

_NO_HASH = "hmac is only available on the server"


def _require():
    if _hash is None:
        raise RuntimeError(_NO_HASH)
    return _hash


def _check_digest(digestmod):
    """Accepts the names of SHA-256: a text, hashlib.sha256 or a digest object."""
    name = getattr(digestmod, "name", None)
    if name is None:
        name = getattr(digestmod, "__name__", None)
    if name is None:
        name = digestmod
    if name is None or name == "" or name == "sha256":
        return
    raise ValueError("hmac supports sha256, not " + str(name))


class HMAC:
    def __init__(self, key, msg=b"", digestmod="sha256"):
        _check_digest(digestmod)
        self._key = _as_bytes(key)
        self._parts = []
        if msg:
            self.update(msg)

    def update(self, msg):
        self._parts.append(_as_bytes(msg))

    def digest(self):
        parts = self._parts
        message = parts[0] if len(parts) == 1 else b"".join(parts)
        return _require().hmac_sha256(self._key, message)

    def hexdigest(self):
        return self.digest().hex()


def new(key, msg=b"", digestmod="sha256"):
    return HMAC(key, msg, digestmod)


def digest(key, msg, digest="sha256"):
    _check_digest(digest)
    return _require().hmac_sha256(_as_bytes(key), _as_bytes(msg))


def compare_digest(a, b):
    return _require().equal(_as_bytes(a), _as_bytes(b))
