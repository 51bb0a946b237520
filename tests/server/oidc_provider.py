"""A local OpenID provider for the sign-in tests: HTTPS with its own test CA,
the authorization, token and key-set endpoints on Google's paths, RS256 ID
tokens, rotating keys, and misbehaviours on request.

The authorization endpoint approves at once as `user` and redirects back
with a code; the token endpoint checks the client, the redirect URI and
the PKCE verifier (S256) before it answers. Set `misbehave` to one of
MISBEHAVIOURS to make the next answers go wrong that way."""
import base64
import hashlib
import json
import secrets
import ssl
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import jwt
from cryptography.hazmat.primitives.asymmetric import rsa

from tls_certs import CertAuthority

AUTH_PATH = "/o/oauth2/v2/auth"
TOKEN_PATH = "/token"
CERTS_PATH = "/oauth2/v3/certs"

MISBEHAVIOURS = ("wrong_aud", "wrong_iss", "expired", "bad_signature", "unknown_kid", "nonce_mismatch",
                 "email_unverified", "no_email", "access_denied", "token_500", "token_hangs", "token_redirects",
                 "token_huge")


def b64u(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def s256(verifier):
    return b64u(hashlib.sha256(verifier.encode()).digest())


class SigningKey:
    def __init__(self):
        self.kid = "k-" + secrets.token_hex(6)
        self.private = rsa.generate_private_key(public_exponent=65537, key_size=2048)

    def jwk(self):
        n = self.private.public_key().public_numbers()
        as_bytes = lambda i: i.to_bytes((i.bit_length() + 7) // 8, "big")
        return {"kty": "RSA", "use": "sig", "alg": "RS256", "kid": self.kid, "n": b64u(as_bytes(n.n)),
                "e": b64u(as_bytes(n.e))}


class OidcProvider:
    def __init__(self, cert_dir, client_id="test-client", client_secret="test-secret"):
        self.ca = CertAuthority(cert_dir)
        cert, key = self.ca.leaf("provider", kind="ec", sans=("localhost", "IP:127.0.0.1"))
        self.client_id = client_id
        self.client_secret = client_secret
        self.user = {"sub": "g-1001", "email": "ann@example.test", "name": "Ann Example"}
        self.misbehave = None
        self.keys = [SigningKey()]
        self.codes = {}
        self.calls = []  # (method, path) of every request, in order
        self.token_bodies = []  # the token endpoint's forms
        self.release = threading.Event()  # ends a hanging token answer
        self.lock = threading.Lock()
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(cert, key)
        self.httpd = ThreadingHTTPServer(("127.0.0.1", 0), self._handler())
        self.httpd.daemon_threads = True
        self.httpd.socket = ctx.wrap_socket(self.httpd.socket, server_side=True)
        self.port = self.httpd.server_address[1]
        self.authority = f"localhost:{self.port}"
        self.issuer = f"https://{self.authority}"
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    @property
    def ca_file(self):
        return self.ca.root

    def url(self, path):
        return f"https://{self.authority}{path}"

    def rotate(self):
        """A new signing key; the key set then holds only the new one."""
        with self.lock:
            self.keys = [SigningKey()]

    def count(self, path):
        with self.lock:
            return sum(1 for _, p in self.calls if p == path)

    def close(self):
        self.release.set()
        self.httpd.shutdown()
        self.httpd.server_close()

    def id_token(self, entry):
        now = int(time.time())
        bad = self.misbehave
        claims = {"iss": self.issuer, "aud": self.client_id, "sub": self.user["sub"], "email": self.user["email"],
                  "email_verified": True, "name": self.user["name"], "nonce": entry["nonce"], "iat": now,
                  "exp": now + 3600}
        if bad == "wrong_aud":
            claims["aud"] = "another-client"
        elif bad == "wrong_iss":
            claims["iss"] = "https://accounts.example.test"
        elif bad == "expired":
            claims["iat"], claims["exp"] = now - 7200, now - 3600
        elif bad == "nonce_mismatch":
            claims["nonce"] = "not-" + entry["nonce"]
        elif bad == "email_unverified":
            claims["email_verified"] = False
        elif bad == "no_email":
            del claims["email"]
        with self.lock:
            key = self.keys[0]
        kid = "k-nobody" if bad == "unknown_kid" else key.kid
        signer = SigningKey().private if bad == "bad_signature" else key.private
        return jwt.encode(claims, signer, algorithm="RS256", headers={"kid": kid})

    def _handler(self):
        provider = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def answer(self, status, body=b"", headers=()):
                self.send_response(status)
                for k, v in headers:
                    self.send_header(k, v)
                self.send_header("content-length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def json(self, status, doc):
                self.answer(status, json.dumps(doc).encode(), [("content-type", "application/json")])

            def do_GET(self):
                u = urllib.parse.urlsplit(self.path)
                with provider.lock:
                    provider.calls.append(("GET", u.path))
                if u.path == CERTS_PATH:
                    with provider.lock:
                        keys = [k.jwk() for k in provider.keys]
                    return self.json(200, {"keys": keys})
                if u.path == AUTH_PATH:
                    return self.authorize(urllib.parse.parse_qs(u.query))
                self.answer(404)

            def authorize(self, q):
                one = {k: v[0] for k, v in q.items() if len(v) == 1}
                need = ("client_id", "redirect_uri", "response_type", "scope", "state", "nonce", "code_challenge",
                        "code_challenge_method")
                if any(k not in one for k in need) or one["client_id"] != provider.client_id or \
                        one["response_type"] != "code" or one["code_challenge_method"] != "S256":
                    return self.answer(400, b"bad authorization request")
                back = one["redirect_uri"]
                sep = "&" if "?" in back else "?"
                if provider.misbehave == "access_denied":
                    params = {"error": "access_denied", "state": one["state"]}
                else:
                    code = secrets.token_urlsafe(16)
                    with provider.lock:
                        provider.codes[code] = {"nonce": one["nonce"], "challenge": one["code_challenge"],
                                                "redirect_uri": back}
                    params = {"code": code, "state": one["state"]}
                self.answer(302, headers=[("location", back + sep + urllib.parse.urlencode(params))])

            def do_POST(self):
                u = urllib.parse.urlsplit(self.path)
                with provider.lock:
                    provider.calls.append(("POST", u.path))
                length = int(self.headers.get("content-length") or 0)
                form = self.rfile.read(length).decode()
                if u.path != TOKEN_PATH:
                    return self.answer(404)
                with provider.lock:
                    provider.token_bodies.append(form)
                if provider.misbehave == "token_500":
                    return self.answer(500, b'{"error":"server_error","detail":"the token service fell over"}',
                                       [("content-type", "application/json")])
                if provider.misbehave == "token_redirects":
                    return self.answer(307, b"", [("location", provider.url(TOKEN_PATH))])
                if provider.misbehave == "token_huge":
                    return self.answer(200, b'{"id_token":"' + b"x" * (2 << 20) + b'"}',
                                       [("content-type", "application/json")])
                if provider.misbehave == "token_hangs":
                    provider.release.wait(60)
                    try:
                        return self.answer(504, b"gave up")
                    except OSError:
                        return None  # the client gave up first, as it should
                f = dict(urllib.parse.parse_qsl(form, keep_blank_values=True))
                if self.headers.get("content-type") != "application/x-www-form-urlencoded":
                    return self.json(400, {"error": "invalid_request"})
                with provider.lock:
                    entry = provider.codes.pop(f.get("code", ""), None)
                if f.get("grant_type") != "authorization_code" or entry is None:
                    return self.json(400, {"error": "invalid_grant"})
                if f.get("client_id") != provider.client_id or f.get("client_secret") != provider.client_secret:
                    return self.json(401, {"error": "invalid_client"})
                if f.get("redirect_uri") != entry["redirect_uri"] or \
                        s256(f.get("code_verifier", "")) != entry["challenge"]:
                    return self.json(400, {"error": "invalid_grant"})
                self.json(200, {"access_token": secrets.token_urlsafe(16), "token_type": "Bearer", "expires_in": 3599,
                                "id_token": provider.id_token(entry)})

        return Handler
