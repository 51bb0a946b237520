# secrets: tokens and choices from the operating system's random source,
# through the server's _hash module.

try:
    import _hash
except ImportError:
    _hash = None

import hmac

__all__ = ["choice", "compare_digest", "token_bytes", "token_hex", "token_urlsafe"]

_NO_HASH = "secrets is only available on the server"
_URLSAFE = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"


def _random(n):
    if _hash is None:
        raise RuntimeError(_NO_HASH)
    return _hash.random(n)


def token_bytes(n=32):
    return _random(n)


def token_hex(n=32):
    return _random(n).hex()


def token_urlsafe(n=32):
    data = list(_random(n))
    out = []
    for i in range(0, len(data) - 2, 3):
        v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2]
        out.append(_URLSAFE[v >> 18] + _URLSAFE[(v >> 12) & 63] + _URLSAFE[(v >> 6) & 63] + _URLSAFE[v & 63])
    rest = len(data) % 3
    if rest == 1:
        v = data[-1]
        out.append(_URLSAFE[v >> 2] + _URLSAFE[(v & 3) << 4])
    elif rest == 2:
        v = (data[-2] << 8) | data[-1]
        out.append(_URLSAFE[v >> 10] + _URLSAFE[(v >> 4) & 63] + _URLSAFE[(v & 15) << 2])
    return "".join(out)


def _draw(size):
    v = 0
    for b in _random(size):
        v = (v << 8) | b
    return v


def choice(sequence):
    n = len(sequence)
    if n == 0:
        raise IndexError("cannot choose from an empty sequence")
    # Draws at or above the largest multiple of n are thrown away, so that
    # every index is equally likely.
    size = 4
    while (1 << (8 * size)) < n:
        size += 1
    space = 1 << (8 * size)
    limit = space - space % n
    while True:
        v = _draw(size)
        if v < limit:
            return sequence[v % n]


def compare_digest(a, b):
    return hmac.compare_digest(a, b)
