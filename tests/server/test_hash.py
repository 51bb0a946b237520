"""_hash against sha256sum, Python's hashlib and hmac, and the published
PBKDF2-HMAC-SHA256 vectors."""
import hashlib
import hmac
import os
import subprocess

import pytest
import requests

from test_app import AppServer

HERE = os.path.dirname(os.path.abspath(__file__))
HASHES = os.path.join(HERE, "apps", "hashes.py")


@pytest.fixture(scope="module")
def server():
    s = AppServer(HASHES, "--workers", "1")
    yield s
    s.stop()


@pytest.mark.parametrize("body", [b"", b"abc", os.urandom(1000), "héllo".encode() * 50])
def test_digests(server, body):
    key = "k" * 70  # longer than a block: hashed first
    r = requests.post(server.base + f"/digest?key={key}&text=héllo", data=body).json()
    out = subprocess.run(["sha256sum"], input=body, capture_output=True, check=True).stdout.split()[0].decode()
    assert r["sha256"] == out
    assert r["sha512"] == hashlib.sha512(body).hexdigest()
    assert r["hmac"] == hmac.new(key.encode(), body, hashlib.sha256).hexdigest()
    assert r["text"] == hashlib.sha256("héllo".encode()).hexdigest()


@pytest.mark.parametrize("p,s,c,n,want", [
    # RFC 7914, section 11.
    ("passwd", "salt", 1, 64, "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
                              "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783"),
    ("password", "salt", 2, 32, None),
    ("password", "salt", 4096, 20, None),
    ("", "", 3, 1, None),
])
def test_pbkdf2(server, p, s, c, n, want):
    got = server.get(f"/pbkdf2?p={p}&s={s}&c={c}&length={n}").json()["key"]
    assert got == hashlib.pbkdf2_hmac("sha256", p.encode(), s.encode(), c, n).hex()
    if want:
        assert got == want


def test_random_and_equal(server):
    assert server.get("/misc").json() == {
        "random0": "", "random4096": 4096, "random_true": 1, "distinct": True,
        "equal": [True, False, False, True], "float_length": 32, "long": 1024}


def test_refusals(server):
    assert server.get("/refusals").json()["refusals"] == [
        "TypeError: _hash: the message is bytes or str",
        "TypeError: hmac_sha256() missing required argument (pos 2)",
        "TypeError: _hash: the first value is bytes or str",
        "TypeError: equal() missing required argument (pos 2)",
        "TypeError: pbkdf2_sha256(..., rounds): rounds is an int",
        "ValueError: pbkdf2_sha256(): rounds must be positive",
        "ValueError: pbkdf2_sha256(): length is between 1 and 1024",
        "ValueError: pbkdf2_sha256(): length is between 1 and 1024",
        "ValueError: pbkdf2_sha256(): rounds must be at most 4294967295",
        "ValueError: random(n): n is between 0 and 4096",
        "ValueError: random(n): n is between 0 and 4096",
        "TypeError: random(n): n is an int",
        "TypeError: pbkdf2_sha256() missing required argument (pos 3)",
    ]
