#!/usr/bin/python3
"""Writes jose_vectors.json: keys and tokens made by PyJWT (Debian's
python3-jwt with python3-cryptography) for every algorithm the server
verifies, plus keys of the wrong curve. Run it again to renew the file:
    /usr/bin/python3 tests/unit/signin/make_jose_vectors.py
"""
import base64, hashlib, hmac, json, pathlib
import jwt
from jwt.algorithms import RSAAlgorithm, ECAlgorithm, OKPAlgorithm, HMACAlgorithm
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import rsa, ec, ed25519

def pem(pub):
    return pub.public_bytes(serialization.Encoding.PEM, serialization.PublicFormat.SubjectPublicKeyInfo).decode()

rsa_key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
rsa_other = rsa.generate_private_key(public_exponent=65537, key_size=2048)
p256 = ec.generate_private_key(ec.SECP256R1())
p256_other = ec.generate_private_key(ec.SECP256R1())
p384 = ec.generate_private_key(ec.SECP384R1())
p521 = ec.generate_private_key(ec.SECP521R1())
ed = ed25519.Ed25519PrivateKey.generate()
ed_other = ed25519.Ed25519PrivateKey.generate()
secret = "a shared secret of some length"

claims = {"sub": "u1", "exp": 4102444800, "role": ["a", "b"], "nested": {"z": 1, "a": None}}
signers = {
    "HS256": secret, "HS384": secret, "HS512": secret,
    "RS256": rsa_key, "RS384": rsa_key, "RS512": rsa_key,
    "PS256": rsa_key, "PS384": rsa_key, "PS512": rsa_key,
    "ES256": p256, "ES384": p384, "EdDSA": ed,
}
keys = {
    "secret": {"secret": secret, "jwk": json.loads(HMACAlgorithm.to_jwk(secret.encode()))},
    "rsa": {"pem": pem(rsa_key.public_key()), "jwk": json.loads(RSAAlgorithm.to_jwk(rsa_key.public_key()))},
    "rsa_other": {"pem": pem(rsa_other.public_key())},
    "p256": {"pem": pem(p256.public_key()), "jwk": json.loads(ECAlgorithm.to_jwk(p256.public_key()))},
    "p256_other": {"pem": pem(p256_other.public_key())},
    "p384": {"pem": pem(p384.public_key()), "jwk": json.loads(ECAlgorithm.to_jwk(p384.public_key()))},
    "p521": {"pem": pem(p521.public_key())},
    "ed25519": {"pem": pem(ed.public_key()), "jwk": json.loads(OKPAlgorithm.to_jwk(ed.public_key()))},
    "ed25519_other": {"pem": pem(ed_other.public_key())},
}
tokens = {alg: jwt.encode(claims, key, algorithm=alg, headers={"kid": "k-" + alg}) for alg, key in signers.items()}

def b64(b):
    return base64.urlsafe_b64encode(b).rstrip(b"=").decode()

# The algorithm-confusion token: HS256 keyed with the RSA public key's PEM
# text, which PyJWT itself refuses to make.
head = b64(json.dumps({"alg": "HS256", "typ": "JWT"}).encode())
body = b64(json.dumps(claims).encode())
mac = hmac.new(keys["rsa"]["pem"].encode(), f"{head}.{body}".encode(), hashlib.sha256).digest()
tokens["HS256_with_rsa_pem"] = f"{head}.{body}.{b64(mac)}"
tokens["none"] = b64(json.dumps({"alg": "none"}).encode()) + "." + body + "."
# ES256 signed by a P-521 key announced as ES256 cannot be made by PyJWT;
# an ES384 token stands for "a signature of another curve's size".
out = {"claims": claims, "keys": keys, "tokens": tokens}
path = pathlib.Path(__file__).with_name("jose_vectors.json")
path.write_text(json.dumps(out, indent=1, sort_keys=True) + "\n")
print("wrote", path)
