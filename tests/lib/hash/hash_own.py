# expected: written by hand
# Where hashlib, hmac, secrets and _hash differ from CPython on purpose: text
# is hashed as its UTF-8 bytes, only SHA-256 and SHA-512 exist (no name
# gives another algorithm's digest), HMAC is SHA-256 only, and _hash's own
# checks and messages.
import _hash
import hashlib
import hmac
import secrets


def attempt(label, fn, *args):
    try:
        r = fn(*args)
    except Exception as e:
        print(label, "->", type(e).__name__, e)
        return
    print(label, "=", r.hex() if isinstance(r, bytes) else r)


# Text is its UTF-8 bytes everywhere.
print(hashlib.sha256("caf\u00e9").digest() == hashlib.sha256("caf\u00e9".encode()).digest())
print(hmac.new("k\u00e9y", "m", "sha256").digest() == hmac.new("k\u00e9y".encode(), b"m", "sha256").digest())
print(hashlib.pbkdf2_hmac("sha256", "pw", "salt", 1) == hashlib.pbkdf2_hmac("sha256", b"pw", b"salt", 1))
print(hmac.compare_digest("abc", b"abc"), _hash.equal("\u00e9", "\u00e9".encode()), _hash.equal(b"a", b"ab"))
print(_hash.sha256("x") == _hash.sha256(b"x"), _hash.sha256(bytearray(b"x")) == _hash.sha256(b"x"))

# Names: sha256 and sha512 only.
for name in ("sha256", "sha512", "sha1", "md5", "SHA256", "sha384", "blake2b", ""):
    attempt("new " + repr(name), lambda n: hashlib.new(n).digest_size, name)
attempt("md5", hashlib.md5)
attempt("md5 data", hashlib.md5, b"x")
attempt("pbkdf2 sha512", hashlib.pbkdf2_hmac, "sha512", b"p", b"s", 1)
attempt("pbkdf2 dklen 0", lambda: len(hashlib.pbkdf2_hmac("sha256", b"p", b"s", 1, 0)))
attempt("pbkdf2 dklen 2000", hashlib.pbkdf2_hmac, "sha256", b"p", b"s", 1, 2000)
attempt("pbkdf2 rounds 0", hashlib.pbkdf2_hmac, "sha256", b"p", b"s", 0)
attempt("pbkdf2 rounds 1.0", hashlib.pbkdf2_hmac, "sha256", b"p", b"s", 1.0)
attempt("update int", hashlib.sha256().update, 5)
attempt("sha256 list", hashlib.sha256, [1, 2])

# HMAC: SHA-256 named any of its ways, nothing else.
for mod in ("sha256", None, "", hashlib.sha256, hashlib.sha256(), "sha512", hashlib.sha512,
            hashlib.sha512(), "md5", "SHA256"):
    attempt("hmac " + (mod if isinstance(mod, str) else type(mod).__name__ if mod is not None else "None"),
            lambda m: hmac.new(b"k", b"m", m).hexdigest(), mod)
attempt("hmac.digest sha512", hmac.digest, b"k", b"m", "sha512")
attempt("hmac.digest sha256", hmac.digest, b"k", b"m", "sha256")
attempt("HMAC default", lambda: hmac.HMAC(b"k", b"m").hexdigest())

# secrets.
attempt("choice empty", secrets.choice, [])
attempt("choice empty str", secrets.choice, "")
attempt("token_bytes 4097", secrets.token_bytes, 4097)
attempt("token_bytes -1", secrets.token_bytes, -1)
attempt("token_hex 4096", lambda: len(secrets.token_hex(4096)))
attempt("token_urlsafe 1.5", secrets.token_urlsafe, 1.5)

# _hash itself.
attempt("sha256 int", _hash.sha256, 5)
attempt("sha512 none", _hash.sha512, None)
attempt("sha256 no args", _hash.sha256)
attempt("hmac one arg", _hash.hmac_sha256, b"k")
attempt("hmac bad key", _hash.hmac_sha256, 1)
attempt("hmac bad message", _hash.hmac_sha256, b"k", 1)
attempt("equal one arg", _hash.equal, b"a")
attempt("equal bad first", _hash.equal, 1)
attempt("equal bad second", _hash.equal, b"a", 1)
attempt("pbkdf2 bad password", _hash.pbkdf2_sha256, 1, b"s", 1)
attempt("pbkdf2 bad salt", _hash.pbkdf2_sha256, b"p", 1, 1)
attempt("pbkdf2 two args", _hash.pbkdf2_sha256, b"p", b"s")
attempt("pbkdf2 rounds float", _hash.pbkdf2_sha256, b"p", b"s", 1.0)
attempt("pbkdf2 rounds str", _hash.pbkdf2_sha256, b"p", b"s", "1")
attempt("pbkdf2 rounds 0", _hash.pbkdf2_sha256, b"p", b"s", 0)
attempt("pbkdf2 rounds -5", _hash.pbkdf2_sha256, b"p", b"s", -5)
attempt("pbkdf2 rounds 2**32", _hash.pbkdf2_sha256, b"p", b"s", 4294967296)
attempt("pbkdf2 rounds True", lambda: len(_hash.pbkdf2_sha256(b"p", b"s", True)))
attempt("pbkdf2 length 0", _hash.pbkdf2_sha256, b"p", b"s", 1, 0)
attempt("pbkdf2 length 1025", _hash.pbkdf2_sha256, b"p", b"s", 1, 1025)
attempt("pbkdf2 rounds 0 length 0", _hash.pbkdf2_sha256, b"p", b"s", 0, 0)
attempt("pbkdf2 length 32.0", lambda: len(_hash.pbkdf2_sha256(b"p", b"s", 1, 32.0)))
attempt("pbkdf2 length None", lambda: len(_hash.pbkdf2_sha256(b"p", b"s", 1, None)))
attempt("pbkdf2 length 1024", lambda: len(_hash.pbkdf2_sha256(b"p", b"s", 1, 1024)))
attempt("pbkdf2 length True", lambda: len(_hash.pbkdf2_sha256(b"p", b"s", 1, True)))
attempt("random 0", _hash.random, 0)
attempt("random 4096", lambda: len(_hash.random(4096)))
attempt("random 4097", _hash.random, 4097)
attempt("random -1", _hash.random, -1)
attempt("random True", lambda: len(_hash.random(True)))
attempt("random 1.0", _hash.random, 1.0)
attempt("random none", _hash.random)
print(sorted(n for n in dir(_hash) if not n.startswith("__")))
