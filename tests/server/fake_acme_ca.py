"""A scripted ACME certificate authority over plain HTTP, for the failure
paths pebble cannot be made to show. It checks what a real CA checks of
our requests (ES256 signatures over the JWK or the account's key, fresh
nonces, the url in the header) and fetches our challenge route itself,
comparing the answer with the key authorization it computes on its own
from the account's JWK (RFC 7638). The scenario picks the fault."""
import base64
import datetime
import hashlib
import json
import threading
import urllib.request
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.asymmetric.utils import encode_dss_signature
from cryptography.x509.oid import NameOID


def b64d(s):
    return base64.urlsafe_b64decode(s + "=" * (-len(s) % 4))


def b64e(b):
    return base64.urlsafe_b64encode(b).rstrip(b"=").decode()


def thumbprint(jwk):
    canon = json.dumps({k: jwk[k] for k in ("crv", "kty", "x", "y")}, separators=(",", ":"), sort_keys=True)
    return b64e(hashlib.sha256(canon.encode()).digest())


def public_key(jwk):
    x = int.from_bytes(b64d(jwk["x"]), "big")
    y = int.from_bytes(b64d(jwk["y"]), "big")
    return ec.EllipticCurvePublicNumbers(x, y, ec.SECP256R1()).public_key()


class FakeCa:
    """scenario: "ok", "no-http01", "rate-limit", "finalize-error",
    "invalid" (it validates on a port where nothing listens), "bad-nonce"
    (the first signed request is refused with badNonce, then "ok")."""

    def __init__(self, scenario, challenge_port):
        self.scenario = scenario
        self.challenge_port = challenge_port
        self.lock = threading.Lock()
        self.nonces = set()
        self.counter = 0
        self.accounts = {}  # kid -> jwk
        self.orders = {}
        self.authzs = {}
        self.fetched = []  # (token, body) the CA read from our challenge route
        self.refused_nonce = False
        self.errors = []  # protocol faults found in our requests
        self.ca_key = ec.generate_private_key(ec.SECP256R1())
        name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "tessaran fake ACME CA")])
        now = datetime.datetime.now(datetime.timezone.utc)
        self.ca_cert = (x509.CertificateBuilder().subject_name(name).issuer_name(name)
                        .public_key(self.ca_key.public_key()).serial_number(1)
                        .not_valid_before(now - datetime.timedelta(minutes=1))
                        .not_valid_after(now + datetime.timedelta(days=365))
                        .add_extension(x509.BasicConstraints(ca=True, path_length=None), critical=True)
                        .sign(self.ca_key, hashes.SHA256()))
        ca = self

        class Handler(BaseHTTPRequestHandler):
            def log_message(self, *a):
                pass

            def do_GET(self):
                ca.handle(self, None)

            def do_HEAD(self):
                ca.handle(self, None)

            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("content-length", 0)))
                ca.handle(self, body)

        self.server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.server.server_address[1]
        self.base = f"http://127.0.0.1:{self.port}"
        self.directory = self.base + "/dir"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()

    def nonce(self):
        with self.lock:
            self.counter += 1
            n = f"nonce{self.counter}"
            self.nonces.add(n)
            return n

    def reply(self, h, status, obj=None, headers=(), text=None, ctype="application/json"):
        data = b""
        if text is not None:
            data = text.encode()
        elif obj is not None:
            data = json.dumps(obj).encode()
        h.send_response(status)
        h.send_header("Replay-Nonce", self.nonce())
        for k, v in headers:
            h.send_header(k, v)
        if data:
            h.send_header("Content-Type", ctype)
        h.send_header("Content-Length", str(len(data)))
        h.end_headers()
        if h.command != "HEAD":
            h.wfile.write(data)

    def problem(self, h, status, kind, detail):
        self.reply(h, status, {"type": "urn:ietf:params:acme:error:" + kind, "detail": detail},
                   ctype="application/problem+json")

    def verify(self, h, body):
        """The payload (b"" for POST-as-GET) and the account's JWK, or None
        after answering the fault."""
        jws = json.loads(body)
        prot = json.loads(b64d(jws["protected"]))
        url = self.base + h.path
        if prot.get("alg") != "ES256" or prot.get("url") != url:
            self.errors.append(f"header {prot}")
            return self.problem(h, 400, "malformed", "bad protected header")
        with self.lock:
            fresh = prot.get("nonce") in self.nonces
            self.nonces.discard(prot.get("nonce"))
        if self.scenario == "bad-nonce" and not self.refused_nonce:
            self.refused_nonce = True
            fresh = False
        if not fresh:
            return self.problem(h, 400, "badNonce", "JWS has an invalid anti-replay nonce")
        if h.path == "/acct":
            if "jwk" not in prot or "kid" in prot:
                self.errors.append("newAccount without jwk")
                return self.problem(h, 400, "malformed", "newAccount needs the jwk")
            jwk = prot["jwk"]
        else:
            if "kid" not in prot or "jwk" in prot or prot["kid"] not in self.accounts:
                self.errors.append(f"no kid on {h.path}")
                return self.problem(h, 400, "accountDoesNotExist", "unknown kid")
            jwk = self.accounts[prot["kid"]]
        sig = b64d(jws["signature"])
        der = encode_dss_signature(int.from_bytes(sig[:32], "big"), int.from_bytes(sig[32:], "big"))
        try:
            public_key(jwk).verify(der, (jws["protected"] + "." + jws["payload"]).encode(),
                                   ec.ECDSA(hashes.SHA256()))
        except Exception:
            self.errors.append(f"bad signature on {h.path}")
            return self.problem(h, 400, "malformed", "bad signature")
        return (b64d(jws["payload"]) if jws["payload"] else b""), jwk

    def handle(self, h, body):
        p = h.path
        if p == "/dir":
            return self.reply(h, 200, {"newNonce": self.base + "/nonce", "newAccount": self.base + "/acct",
                                       "newOrder": self.base + "/order"})
        if p == "/nonce":
            return self.reply(h, 200)
        if body is None:
            return self.reply(h, 405)
        got = self.verify(h, body)
        if got is None:
            return
        payload, jwk = got
        if p == "/acct":
            kid = f"{self.base}/acct/{len(self.accounts) + 1}"
            self.accounts[kid] = jwk
            return self.reply(h, 201, {"status": "valid"}, headers=[("Location", kid)])
        if p == "/order":
            if self.scenario == "rate-limit":
                return self.problem(h, 429, "rateLimited", "too many certificates already issued")
            names = [i["value"] for i in json.loads(payload)["identifiers"]]
            oid = str(len(self.orders) + 1)
            authz = []
            for n in names:
                aid = str(len(self.authzs) + 1)
                self.authzs[aid] = {"status": "pending", "name": n, "token": f"tok-{aid}-x_y", "order": oid,
                                    "jwk": jwk}
                authz.append(f"{self.base}/authz/{aid}")
            self.orders[oid] = {"status": "pending", "names": names, "authz": authz, "cert": None}
            return self.reply(h, 201, self.order_json(oid), headers=[("Location", f"{self.base}/orders/{oid}")])
        if p.startswith("/authz/"):
            a = self.authzs[p.rsplit("/", 1)[1]]
            types = ["dns-01", "tls-alpn-01"] if self.scenario == "no-http01" else ["dns-01", "http-01"]
            aid = p.rsplit("/", 1)[1]
            return self.reply(h, 200, {"status": a["status"], "identifier": {"type": "dns", "value": a["name"]},
                                       "challenges": [{"type": t, "url": f"{self.base}/chal/{aid}/{t}",
                                                       "token": a["token"], "status": "pending"} for t in types]})
        if p.startswith("/chal/"):
            aid = p.split("/")[2]
            self.validate(aid)
            return self.reply(h, 200, {"status": "processing"})
        if p.startswith("/orders/"):
            return self.reply(h, 200, self.order_json(p.rsplit("/", 1)[1]))
        if p.startswith("/finalize/"):
            oid = p.rsplit("/", 1)[1]
            o = self.orders[oid]
            if o["status"] != "ready":
                return self.problem(h, 403, "orderNotReady", f"the order is {o['status']}, not ready")
            if self.scenario == "finalize-error":
                return self.problem(h, 400, "badCSR", "the CSR is refused")
            csr = x509.load_der_x509_csr(b64d(json.loads(payload)["csr"]))
            sans = csr.extensions.get_extension_for_class(x509.SubjectAlternativeName).value
            if sorted(sans.get_values_for_type(x509.DNSName)) != sorted(set(o["names"])):
                return self.problem(h, 400, "badCSR", "the CSR names other names")
            now = datetime.datetime.now(datetime.timezone.utc)
            leaf = (x509.CertificateBuilder().subject_name(csr.subject).issuer_name(self.ca_cert.subject)
                    .public_key(csr.public_key()).serial_number(x509.random_serial_number())
                    .not_valid_before(now - datetime.timedelta(minutes=1))
                    .not_valid_after(now + datetime.timedelta(days=90))
                    .add_extension(sans, critical=False)
                    .sign(self.ca_key, hashes.SHA256()))
            o["cert"] = (leaf.public_bytes(serialization.Encoding.PEM) +
                         self.ca_cert.public_bytes(serialization.Encoding.PEM)).decode()
            o["status"] = "valid"
            return self.reply(h, 200, self.order_json(oid))
        if p.startswith("/cert/"):
            o = self.orders[p.rsplit("/", 1)[1]]
            return self.reply(h, 200, text=o["cert"], ctype="application/pem-certificate-chain")
        return self.problem(h, 404, "malformed", "no such resource")

    def validate(self, aid):
        a = self.authzs[aid]
        expected = a["token"] + "." + thumbprint(a["jwk"])
        port = self.challenge_port if self.scenario != "invalid" else 1
        try:
            with urllib.request.urlopen(f"http://127.0.0.1:{port}/.well-known/acme-challenge/{a['token']}",
                                        timeout=5) as r:
                got = r.read().decode()
        except Exception as e:  # noqa: BLE001 - any fault makes the authorization invalid
            got = f"<{e}>"
        self.fetched.append((a["token"], got))
        a["status"] = "valid" if got == expected else "invalid"
        o = self.orders[a["order"]]
        states = [self.authzs[u.rsplit("/", 1)[1]]["status"] for u in o["authz"]]
        if "invalid" in states:
            o["status"] = "invalid"
        elif all(s == "valid" for s in states):
            o["status"] = "ready"

    def order_json(self, oid):
        o = self.orders[oid]
        j = {"status": o["status"], "identifiers": [{"type": "dns", "value": n} for n in o["names"]],
             "authorizations": o["authz"], "finalize": f"{self.base}/finalize/{oid}"}
        if o["cert"]:
            j["certificate"] = f"{self.base}/cert/{oid}"
        return j
