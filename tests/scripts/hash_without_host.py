# expected: written by hand
# Under tpy there is no _hash: hashlib, hmac and secrets import, digest
# objects can be made and fed, the name checks still hold, and every result
# raises the module's RuntimeError.
import hashlib
import hmac
import secrets


def attempt(label, fn, *args):
    try:
        r = fn(*args)
    except Exception as e:
        print(label, "->", type(e).__name__, e)
        return
    print(label, "=", r)


h = hashlib.sha256(b"ab")
h.update("c")
print(h.name, h.digest_size, hashlib.new("sha512", b"x").digest_size, h.copy().name)
attempt("digest", h.digest)
attempt("hexdigest", h.hexdigest)
attempt("pbkdf2_hmac", hashlib.pbkdf2_hmac, "sha256", b"p", b"s", 1)
attempt("pbkdf2_hmac sha1", hashlib.pbkdf2_hmac, "sha1", b"p", b"s", 1)
attempt("new sha1", hashlib.new, "sha1")
attempt("md5", hashlib.md5)
m = hmac.new(b"k", b"m", "sha256")
m.update(b"more")
attempt("hmac digest", m.digest)
attempt("hmac hexdigest", m.hexdigest)
attempt("hmac sha512", hmac.new, b"k", b"m", "sha512")
attempt("hmac.digest", hmac.digest, b"k", b"m")
attempt("compare_digest", hmac.compare_digest, b"a", b"a")
attempt("token_hex", secrets.token_hex, 16)
attempt("token_bytes", secrets.token_bytes)
attempt("token_urlsafe", secrets.token_urlsafe, 3)
attempt("choice", secrets.choice, [1, 2, 3])
attempt("choice empty", secrets.choice, [])
attempt("secrets.compare_digest", secrets.compare_digest, b"a", b"a")
print(hashlib.__all__, hmac.__all__, secrets.__all__)
