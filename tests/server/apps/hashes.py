"""The app behind the _hash tests: each route gives hex digests or the
messages of refused calls, for the test to compare with Python's own."""
import _hash
import binascii

from tessaran_server import App

app = App()


def hx(b):
    return binascii.hexlify(b).decode()


def arg(request, name, default=""):
    return request.query.get(name, [default])[0]


@app.post("/digest")
def digest(request):
    body = request.body
    key = arg(request, "key").encode()
    return {"sha256": hx(_hash.sha256(body)), "sha512": hx(_hash.sha512(body)),
            "hmac": hx(_hash.hmac_sha256(key, body)), "text": hx(_hash.sha256(arg(request, "text")))}


@app.get("/pbkdf2")
def pbkdf2(request):
    n = int(arg(request, "length", "32"))
    return {"key": hx(_hash.pbkdf2_sha256(arg(request, "p"), arg(request, "s"), int(arg(request, "c")), n))}


@app.get("/misc")
def misc(request):
    return {"random0": hx(_hash.random(0)), "random4096": len(_hash.random(4096)),
            "random_true": len(_hash.random(True)),
            "distinct": _hash.random(16) != _hash.random(16),
            "equal": [_hash.equal("abc", b"abc"), _hash.equal(b"abc", b"abd"), _hash.equal(b"ab", b"abc"),
                      _hash.equal(b"", "")],
            "float_length": len(_hash.pbkdf2_sha256("p", "s", 1, 32.0)),
            "long": len(_hash.pbkdf2_sha256("p", "s", 1, 1024))}


@app.get("/refusals")
def refusals(request):
    out = []
    calls = [lambda: _hash.sha256(5), lambda: _hash.hmac_sha256(b"k"), lambda: _hash.equal(5),
             lambda: _hash.equal(b"a"), lambda: _hash.pbkdf2_sha256("p", "s", 1.0),
             lambda: _hash.pbkdf2_sha256("p", "s", 0), lambda: _hash.pbkdf2_sha256("p", "s", 1, 0),
             lambda: _hash.pbkdf2_sha256("p", "s", 1, 1025), lambda: _hash.pbkdf2_sha256("p", "s", 1 << 32),
             lambda: _hash.random(4097), lambda: _hash.random(-1), lambda: _hash.random(2.0),
             lambda: _hash.pbkdf2_sha256("p", "s")]
    for call in calls:
        try:
            call()
            out.append(None)
        except (TypeError, ValueError) as e:
            out.append(type(e).__name__ + ": " + str(e))
    return {"refusals": out}
