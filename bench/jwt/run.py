#!/usr/bin/python3
"""JWT verification per core, ours against PyJWT on CPython, same tokens:
HS256, RS256 (2048-bit) and ES256, each verified for about a second.
PyJWT gets its key already loaded (no PEM parsing per call), and both check
the signature and the claims (exp). Ours twice: the same token again and
again through verify_token (hits of the per-thread accepted-token cache
after the first) and the whole verification every time (verify_token_fresh).
Prints the rates and both ratios.

usage: /usr/bin/python3 bench/jwt/run.py [BUILD]   (BUILD: build/release)
"""
import json, os, subprocess, sys, tempfile, time

import jwt
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import ec, rsa

build = sys.argv[1] if len(sys.argv) > 1 else "build/release"
rsa_key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
ec_key = ec.generate_private_key(ec.SECP256R1())
claims = {"sub": "user-1", "exp": int(time.time()) + 3600, "scope": "read write"}


def pem(k):
    return k.public_key().public_bytes(serialization.Encoding.PEM,
                                       serialization.PublicFormat.SubjectPublicKeyInfo).decode()


cases = {
    "HS256": ("a secret of the benchmark", "a secret of the benchmark", None),
    "RS256": (rsa_key, rsa_key.public_key(), pem(rsa_key)),
    "ES256": (ec_key, ec_key.public_key(), pem(ec_key)),
}
doc, ours, fresh, theirs = {}, {}, {}, {}
for alg, (signing, verifying, text) in cases.items():
    token = jwt.encode(claims, signing, algorithm=alg)
    doc[alg] = {"token": token, **({"secret": signing} if text is None else {"pem": text})}
    n, start = 0, time.perf_counter()
    while time.perf_counter() - start < 1.0:
        for _ in range(64):
            jwt.decode(token, verifying, algorithms=[alg])
            n += 1
    theirs[alg] = n / (time.perf_counter() - start)
with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as f:
    json.dump(doc, f)
try:
    out = subprocess.run([os.path.join(build, "bench", "jwt", "bench_jwt"), f.name], capture_output=True,
                         text=True, check=True).stdout
finally:
    os.unlink(f.name)
for line in out.split("\n"):
    if line:
        alg, rate, whole = line.split()
        ours[alg], fresh[alg] = float(rate), float(whole)
print(f"{'alg':6} {'cached/s':>12} {'fresh/s':>12} {'PyJWT/s':>12} {'cached':>7} {'fresh':>7}")
for alg in cases:
    print(f"{alg:6} {ours[alg]:12.0f} {fresh[alg]:12.0f} {theirs[alg]:12.0f} {ours[alg] / theirs[alg]:7.1f} "
          f"{fresh[alg] / theirs[alg]:7.1f}")
