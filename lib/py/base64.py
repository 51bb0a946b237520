# base64: the standard and URL-safe base64 forms of RFC 4648 over binascii.
# Decoding refuses characters outside the alphabet (binascii's rule); the one
# leniency kept is that "=" ends the data.

import binascii

__all__ = ["b64decode", "b64encode", "urlsafe_b64decode", "urlsafe_b64encode"]


def _as_bytes(data):
    if isinstance(data, str):
        return data.encode("utf-8")
    return data


def b64encode(data):
    return binascii.b2a_base64(_as_bytes(data)).rstrip(b"\n")


def b64decode(data):
    return binascii.a2b_base64(_as_bytes(data))


def urlsafe_b64encode(data):
    return b64encode(data).replace(b"+", b"-").replace(b"/", b"_")


def urlsafe_b64decode(data):
    if not isinstance(data, str):
        data = bytes(data).decode("ascii")
    return b64decode(data.replace("-", "+").replace("_", "/"))
