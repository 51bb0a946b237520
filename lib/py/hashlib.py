# hashlib: SHA-256 and SHA-512 digests and PBKDF2-HMAC-SHA-256 over the
# server's _hash module. Without _hash the module still imports; making and
# feeding digest objects works, and asking for a result raises.

try:
    import _hash
except ImportError:
    _hash = None

__all__ = ["md5", "new", "pbkdf2_hmac", "sha256", "sha512"]

_NO_HASH = ("hashlib is only available on the server: the page runtime does not carry it, "
            "and the browser's own crypto.subtle is async")
_SIZES = {"sha256": 32, "sha512": 64}


def _as_bytes(data):
    if isinstance(data, str):
        return data.encode("utf-8")
    if isinstance(data, (bytes, bytearray)):
        return bytes(data)
    raise TypeError("object supporting the buffer API required")


def _require():
    if _hash is None:
        raise RuntimeError(_NO_HASH)
    return _hash


class _Digest:
    def __init__(self, name, data=b""):
        self.name = name
        self._parts = []
        if data:
            self.update(data)

    def update(self, data):
        self._parts.append(_as_bytes(data))

    @property
    def digest_size(self):
        return _SIZES[self.name]

    def copy(self):
        other = _Digest(self.name)
        other._parts = list(self._parts)
        return other

    def digest(self):
        parts = self._parts
        message = parts[0] if len(parts) == 1 else b"".join(parts)
        host = _require()
        if self.name == "sha256":
            return host.sha256(message)
        return host.sha512(message)

    def hexdigest(self):
        return self.digest().hex()


def new(name, data=b""):
    # Only the two algorithms the host computes: any other name would give
    # another algorithm's digest under the name asked for.
    if name not in _SIZES:
        raise ValueError("unsupported hash type " + str(name))
    return _Digest(name, data)


def sha256(data=b""):
    return _Digest("sha256", data)


def sha512(data=b""):
    return _Digest("sha512", data)


def md5(data=b""):
    raise ValueError("md5 is not available: use sha256")


def pbkdf2_hmac(name, password, salt, rounds, dklen=None):
    if name != "sha256":
        raise ValueError("pbkdf2_hmac supports sha256")
    host = _require()
    return host.pbkdf2_sha256(_as_bytes(password), _as_bytes(salt), rounds, dklen or 32)
