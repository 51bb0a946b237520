# Published test values: SHA-256 and SHA-512 (FIPS 180-4 examples), HMAC-
# SHA-256 (RFC 4231), PBKDF2-HMAC-SHA-256 (RFC 7914), through hashlib and
# hmac as an app on the server uses them; then the shapes of secrets' tokens.
import hashlib
import hmac
import secrets

MESSAGES = [b"", b"abc", b"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
            "caf\u00e9 \U0001F600".encode(), b"a" * 1000000, bytearray(b"xyz")]
for m in MESSAGES:
    print(hashlib.sha256(m).hexdigest())
    print(hashlib.sha512(m).hexdigest())
    print(hashlib.new("sha256", m).hexdigest() == hashlib.sha256(m).hexdigest(),
          hashlib.new("sha512", m).digest() == hashlib.sha512(m).digest())

h = hashlib.sha256()
h.update(b"a")
h.update(b"bc")
print(h.hexdigest() == hashlib.sha256(b"abc").hexdigest(), h.name, h.digest_size,
      hashlib.sha512().digest_size, hashlib.new("sha512").name)
c = h.copy()
c.update(b"d")
print(h.hexdigest() == hashlib.sha256(b"abc").hexdigest(), c.hexdigest() == hashlib.sha256(b"abcd").hexdigest())
print(type(h.digest()).__name__, len(h.digest()), len(hashlib.sha512(b"").digest()))

# RFC 4231 test cases 1, 2, 3, 4, 6 and 7 (6 and 7 have 131-byte keys).
HMAC_CASES = [
    (b"\x0b" * 20, b"Hi There"),
    (b"Jefe", b"what do ya want for nothing?"),
    (b"\xaa" * 20, b"\xdd" * 50),
    (bytes(range(1, 26)), b"\xcd" * 50),
    (b"\xaa" * 131, b"Test Using Larger Than Block-Size Key - Hash Key First"),
    (b"\xaa" * 131, b"This is a test using a larger than block-size key and a larger than block-size data."
     b" The key needs to be hashed before being used by the HMAC algorithm."),
]
for key, msg in HMAC_CASES:
    tag = hmac.new(key, msg, "sha256").hexdigest()
    print(tag)
    print(hmac.new(key, msg, hashlib.sha256).hexdigest() == tag,
          hmac.HMAC(key, msg, digestmod="sha256").digest() == hmac.digest(key, msg, "sha256"),
          hmac.digest(key, msg, digest="sha256").hex() == tag)

m = hmac.new(b"key", digestmod="sha256")
m.update(b"The quick brown fox ")
m.update(b"jumps over the lazy dog")
print(m.hexdigest())
print(hmac.new(b"key", b"", "sha256").hexdigest())

# RFC 7914, section 11.
print(hashlib.pbkdf2_hmac("sha256", b"passwd", b"salt", 1, 64).hex())
print(hashlib.pbkdf2_hmac("sha256", b"Password", b"NaCl", 80000, 64).hex())
print(hashlib.pbkdf2_hmac("sha256", b"password", b"salt", 2).hex())
print(len(hashlib.pbkdf2_hmac("sha256", b"p", b"s", 1, None)), len(hashlib.pbkdf2_hmac("sha256", b"p", b"s", 3, 1)))

print(hmac.compare_digest(b"abc", b"abc"), hmac.compare_digest(b"abc", b"abd"),
      hmac.compare_digest(b"abc", b"ab"), hmac.compare_digest(b"", b""), hmac.compare_digest("abc", "abc"),
      secrets.compare_digest(b"x", b"x"), secrets.compare_digest(b"x", b"y"))

URLSAFE = set("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_")
for n in (0, 1, 2, 3, 4, 16, 32, 100):
    t = secrets.token_urlsafe(n)
    x = secrets.token_hex(n)
    b = secrets.token_bytes(n)
    print(n, len(t), set(t) <= URLSAFE, len(x), set(x) <= set("0123456789abcdef"), len(b), type(b).__name__)
print(len(secrets.token_bytes()), len(secrets.token_hex()), len(secrets.token_urlsafe()))
print(len({secrets.token_hex(16) for _ in range(50)}))
seen = set()
for _ in range(400):
    seen.add(secrets.choice("abc"))
    seen.add(secrets.choice([1, 2]))
    seen.add(secrets.choice(range(10, 13)))
print(sorted(seen, key=str))
