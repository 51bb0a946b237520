"""Principals end to end: routes protected by API keys, basic credentials,
JWTs (secret, public key, key sets) and several providers in order; the
401's challenges; the failed-sign-in mark feeding the guard's ban counter;
a local key-set server that rotates keys, answers 500 with HTML and hangs
past the fetch's 5 s while the same worker keeps answering others; and the
cross-site check over HTTP/2."""
import base64
import http.client
import json
import os
import subprocess
import tempfile
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import jwt as pyjwt
import pytest
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import rsa
from jwt.algorithms import RSAAlgorithm

from conftest import BIN, free_port, wait_until_listening

HERE = os.path.dirname(os.path.abspath(__file__))
APP = os.path.join(HERE, "apps", "principals.py")
SECRET = "hs256 secret of the tests"

KEY1 = rsa.generate_private_key(public_exponent=65537, key_size=2048)
KEY2 = rsa.generate_private_key(public_exponent=65537, key_size=2048)
PEM1 = KEY1.public_key().public_bytes(serialization.Encoding.PEM,
                                      serialization.PublicFormat.SubjectPublicKeyInfo).decode()


def jwk(key, kid):
    d = json.loads(RSAAlgorithm.to_jwk(key.public_key()))
    d["kid"] = kid
    return d


class KeyServer:
    """A key-set server on loopback: per path a mode (keys, html500, hang)
    and a count of the fetches it answered."""

    def __init__(self):
        self.modes = {"/rot": ("keys", [jwk(KEY1, "k1")]), "/err": ("keys", [jwk(KEY1, "k1")]),
                      "/hang": ("hang", None), "/big": ("keys", [jwk(KEY1, "k1")])}
        self.fetches = {}
        ks = self

        class Handler(BaseHTTPRequestHandler):
            def do_GET(self):
                ks.fetches[self.path] = ks.fetches.get(self.path, 0) + 1
                mode, keys = ks.modes.get(self.path, ("html500", None))
                if mode == "hang":
                    time.sleep(8)
                    body, status, kind = b"{}", 200, "application/json"
                elif mode == "keys":
                    body, status, kind = json.dumps({"keys": keys}).encode(), 200, "application/json"
                else:
                    body, status, kind = b"<html><body>500 oops</body></html>", 500, "text/html"
                try:
                    self.send_response(status)
                    self.send_header("content-type", kind)
                    self.send_header("content-length", str(len(body)))
                    self.end_headers()
                    self.wfile.write(body)
                except OSError:
                    pass

            def log_message(self, *a):
                pass

        self.httpd = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.httpd.daemon_threads = True
        self.url = f"http://127.0.0.1:{self.httpd.server_address[1]}"
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


class Proc:
    def __init__(self, *args, env=None):
        self.port = free_port()
        full = {k: v for k, v in os.environ.items() if not k.startswith("TESSARAN_SERVER_")}
        full.update(env or {})
        self.err_file = tempfile.TemporaryFile()
        self.proc = subprocess.Popen([BIN, APP, "--addr", f"127.0.0.1:{self.port}", "--log", "none",
                                      "--workers", "1", *args],
                                     stdout=subprocess.DEVNULL, stderr=self.err_file, env=full)
        if not wait_until_listening(self.proc, self.port, 20):
            self.stop()
            raise RuntimeError("server did not start: " + self.err())

    def err(self):
        self.err_file.seek(0)
        return self.err_file.read().decode(errors="replace")

    def request(self, path, headers=None, method="GET", body=None, timeout=20):
        c = http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)
        c.request(method, path, body=body, headers=headers or {})
        r = c.getresponse()
        data = r.read()
        c.close()
        return r.status, r.getheaders(), data

    def user(self, path, headers=None):
        status, _, data = self.request(path, headers)
        return status, (json.loads(data)["user"] if status == 200 else None)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()  # our own server, by its pid
            self.proc.wait()


@pytest.fixture
def keys():
    k = KeyServer()
    yield k
    k.close()


@pytest.fixture
def launch(keys):
    procs = []

    def make(*args):
        p = Proc(*args, env={"PRINCIPALS_KEYS": keys.url, "PRINCIPALS_RSA_PEM": PEM1})
        procs.append(p)
        return p

    yield make
    for p in procs:
        p.stop()


def basic(user, password):
    return {"authorization": "Basic " + base64.b64encode(f"{user}:{password}".encode()).decode()}


def bearer(token):
    return {"authorization": "Bearer " + token}


def hs(claims, secret=SECRET, alg="HS256", **headers):
    return pyjwt.encode(claims, secret, algorithm=alg, headers=headers or None)


def challenges(headers):
    return [v for k, v in headers if k.lower() == "www-authenticate"]


def test_each_provider(launch):
    s = launch()
    now = int(time.time())
    cases = [
        ("/key", {"x-api-key": "k1"}, 200, {"kind": "apikey", "name": "ann"}),
        ("/key", {"x-api-key": "nope"}, 401, None),
        ("/key", {}, 401, None),
        ("/bearer-key", bearer("k2"), 200, {"kind": "apikey", "name": "bo"}),
        ("/bearer-key", {"authorization": "Bearer    "}, 401, None),
        ("/basic", basic("ann", "s3cret"), 200, {"kind": "basic", "name": "ann"}),
        ("/basic", basic("ann", "s3cret"), 200, {"kind": "basic", "name": "ann"}),  # from the cache
        ("/basic", basic("ann", "wrong"), 401, None),
        ("/basic", {"authorization": "BASIC " + base64.b64encode(b"ann:s3cret").decode()}, 200,
         {"kind": "basic", "name": "ann"}),
        ("/jwt", bearer(hs({"exp": now + 60, "iss": "tests", "x": [1]})), 200, {"exp": now + 60, "iss": "tests", "x": [1]}),
        ("/jwt", bearer(hs({"exp": now - 1, "iss": "tests"})), 200, {"exp": now - 1, "iss": "tests"}),  # leeway 2
        ("/jwt", bearer(hs({"exp": now - 30, "iss": "tests"})), 401, None),
        ("/jwt", bearer(hs({"exp": now + 60, "iss": "other"})), 401, None),
        ("/jwt", bearer(hs({"exp": now + 60, "iss": "tests"}, secret="another secret")), 401, None),
        ("/jwt", bearer(hs({"exp": now + 60, "iss": "tests"}, alg="HS512")), 200, {"exp": now + 60, "iss": "tests"}),
        ("/rsa", bearer(pyjwt.encode({"exp": now + 60}, KEY1, algorithm="PS256")), 200, {"exp": now + 60}),
        ("/rsa", bearer(pyjwt.encode({"exp": now + 60}, KEY2, algorithm="RS256")), 401, None),
        ("/rsa512", bearer(pyjwt.encode({"exp": now + 60}, KEY1, algorithm="RS256")), 401, None),
        ("/rsa512", bearer(pyjwt.encode({"exp": now + 60}, KEY1, algorithm="RS512")), 200, {"exp": now + 60}),
        ("/maybe", {}, 200, None),
        ("/maybe", {"x-key": "k1"}, 200, {"kind": "apikey", "name": "ann"}),
        ("/maybe", {"x-key": "bad"}, 401, None),
        ("/session", {}, 401, None),
    ]
    for path, headers, status, user in cases:
        assert s.user(path, headers) == (status, user), (path, headers)


def test_algorithm_confusion_and_none_never_verify(launch):
    s = launch()
    now = int(time.time())
    head = base64.urlsafe_b64encode(b'{"alg":"HS256","typ":"JWT"}').rstrip(b"=")
    body = base64.urlsafe_b64encode(json.dumps({"exp": now + 60}).encode()).rstrip(b"=")
    import hashlib, hmac
    mac = hmac.new(PEM1.encode(), head + b"." + body, hashlib.sha256).digest()
    confused = (head + b"." + body + b"." + base64.urlsafe_b64encode(mac).rstrip(b"=")).decode()
    none = (base64.urlsafe_b64encode(b'{"alg":"none"}').rstrip(b"=") + b"." + body + b".").decode()
    for path, token in [("/rsa", confused), ("/rsa", none), ("/jwt", none)]:
        assert s.user(path, bearer(token))[0] == 401, (path, token)


def test_several_providers_in_order_and_their_challenges(launch):
    s = launch()
    now = int(time.time())
    assert s.user("/many", {"x-api-key": "k1"}) == (200, {"kind": "apikey", "name": "ann"})
    # A refused key does not stop the search: the bearer JWT still counts.
    token = hs({"exp": now + 60, "sub": "u"})
    assert s.user("/many", {"x-api-key": "bad", **bearer(token)}) == (200, {"exp": now + 60, "sub": "u"})
    assert s.user("/many", basic("ann", "s3cret")) == (200, {"kind": "basic", "name": "ann"})
    status, headers, body = s.request("/many")
    assert status == 401 and json.loads(body) == {"detail": "not authenticated"}
    assert challenges(headers) == ['Basic realm="tessaran"', "Bearer"]
    status, headers, _ = s.request("/basic")
    assert challenges(headers) == ['Basic realm="staff room"']
    status, headers, _ = s.request("/key")
    assert status == 401 and challenges(headers) == []
    # The guard takes the failed-sign-in mark off before the answer leaves.
    status, headers, _ = s.request("/key", {"x-api-key": "bad"})
    assert status == 401 and all(k.lower() != "x-tessaran-sign-in" for k, _ in headers)


def test_refused_keys_and_passwords_feed_the_ban_counter_but_jwts_do_not(launch):
    # Local peers are never banned: the calls come "from" a forwarded address.
    s = launch("--ban", "--ban-after", "3/1min", "--trust-proxy")
    now = int(time.time())
    far = {"x-forwarded-for": "198.51.100.9"}
    for _ in range(5):  # refused JWTs carry no mark
        assert s.user("/jwt", {**far, **bearer(hs({"exp": now - 100, "iss": "tests"}))})[0] == 401
    assert s.request("/", far)[0] == 200
    assert s.user("/key", {**far, "x-api-key": "bad"})[0] == 401
    assert s.user("/basic", {**far, **basic("ann", "nope")})[0] == 401
    assert s.request("/", far)[0] == 200
    assert s.user("/many", {**far, "x-api-key": "bad"})[0] == 401
    assert s.request("/", far)[0] == 403
    assert s.request("/", {"x-forwarded-for": "198.51.100.10"})[0] == 200
    assert "tessaran-server: ban: 198.51.100.9 for 3600s (3 failed sign-ins)" in s.err()


def test_key_sets_rotate_fail_and_hang_without_holding_the_worker(launch, keys):
    s = launch()
    now = int(time.time())
    t1 = pyjwt.encode({"exp": now + 600, "n": 1}, KEY1, algorithm="RS256", headers={"kid": "k1"})
    t2 = pyjwt.encode({"exp": now + 600, "n": 2}, KEY2, algorithm="RS256", headers={"kid": "k2"})
    nokid = pyjwt.encode({"exp": now + 600}, KEY1, algorithm="RS256")
    assert s.user("/rot", bearer(nokid))[0] == 401
    assert keys.fetches.get("/rot") is None  # no kid: no fetch
    started = time.time()
    assert s.user("/rot", bearer(t1)) == (200, {"exp": now + 600, "n": 1})
    assert s.user("/err", bearer(t1)) == (200, {"exp": now + 600, "n": 1})
    # A body that waits for the fetch too (read after the principal step).
    status, _, data = s.request("/big", bearer(t1), method="POST", body=b"x" * 200_000)
    assert status == 200 and json.loads(data)["n"] == 200_000 and keys.fetches["/big"] == 1
    # Rotation: within 60 s of the last fetch an unknown kid is refused at
    # once; known kids are served from the cache.
    keys.modes["/rot"] = ("keys", [jwk(KEY2, "k2")])
    keys.modes["/err"] = ("html500", None)
    assert s.user("/rot", bearer(t2))[0] == 401
    assert s.user("/rot", bearer(t2))[0] == 401
    assert keys.fetches["/rot"] == 1

    # A hanging key server: two requests wait for one fetch, bounded by 5 s,
    # while the one worker keeps answering others.
    results = []

    def ask():
        t0 = time.time()
        results.append((s.user("/hang", bearer(t1))[0], time.time() - t0))

    waiting = [threading.Thread(target=ask) for _ in range(2)]
    for t in waiting:
        t.start()
    time.sleep(0.3)
    quick = []
    for _ in range(10):
        t0 = time.time()
        assert s.request("/")[0] == 200
        quick.append(time.time() - t0)
    assert max(quick) < 1.0, quick
    for t in waiting:
        t.join(20)
    assert [r[0] for r in results] == [401, 401]
    assert all(4.0 < r[1] < 7.5 for r in results), results
    assert keys.fetches["/hang"] == 1
    assert "tessaran-server: JWKS " + keys.url + "/hang: " in s.err()

    # 60 s after the first fetches: the rotated set is picked up, and the
    # failing one keeps its old keys and says so once.
    time.sleep(max(0.0, started + 61 - time.time()))
    assert s.user("/rot", bearer(t2)) == (200, {"exp": now + 600, "n": 2})
    assert s.user("/rot", bearer(t1))[0] == 401  # the new set replaced the old
    assert s.user("/err", bearer(t2))[0] == 401
    assert s.user("/err", bearer(t1)) == (200, {"exp": now + 600, "n": 1})
    assert s.user("/err", bearer(t2))[0] == 401
    assert keys.fetches["/rot"] == 2 and keys.fetches["/err"] == 2
    lines = [l for l in s.err().splitlines() if l.startswith("tessaran-server: JWKS " + keys.url + "/err")]
    assert len(lines) == 1, lines


def curl_h2(port, path, *headers, body=b"x"):
    args = ["curl", "-s", "-o", "/dev/null", "-w", "%{http_code} %{http_version}", "--http2-prior-knowledge",
            "-X", "POST", "--data-binary", "@-"]
    for h in headers:
        args += ["-H", h]
    out = subprocess.run(args + [f"http://127.0.0.1:{port}{path}"], input=body, capture_output=True, timeout=20)
    return out.stdout.decode()


def test_cross_site_checks_over_http2_use_the_authority(launch):
    s = launch()
    same = f"Origin: http://127.0.0.1:{s.port}"
    assert curl_h2(s.port, "/form", same) == "200 2"
    assert curl_h2(s.port, "/form", "Origin: http://evil.test") == "403 2"
    assert curl_h2(s.port, "/form", "Sec-Fetch-Site: cross-site") == "403 2"
    assert curl_h2(s.port, "/form") == "200 2"
    # The same over HTTP/1.1 with its Host header.
    status, _, _ = s.request("/form", {"origin": f"http://127.0.0.1:{s.port}"}, method="POST", body=b"x")
    assert status == 200
    status, _, _ = s.request("/form", {"origin": "null"}, method="POST", body=b"x")
    assert status == 403


def test_a_large_http2_body_behind_a_key_set_fetch_is_asked_to_come_back(launch, keys):
    # The HTTP/2 driver needs the head of a body past 64 KiB answered at
    # once: the fetch goes on alone and the client is told to retry.
    s = launch()
    token = pyjwt.encode({"exp": int(time.time()) + 600}, KEY1, algorithm="RS256", headers={"kid": "k1"})
    auth = "Authorization: Bearer " + token
    # (curl sees the driver's early answer to a large body as a reset
    # stream, as it does for every refusal of one: either way not served.)
    assert curl_h2(s.port, "/big", auth, body=b"y" * 200_000) in ("503 2", "000 0")
    deadline = time.time() + 10
    while keys.fetches.get("/big") != 1 and time.time() < deadline:
        time.sleep(0.05)
    time.sleep(0.2)
    assert curl_h2(s.port, "/big", auth, body=b"y" * 200_000) == "200 2"
    assert curl_h2(s.port, "/big", auth, body=b"y" * 10) == "200 2"
    assert keys.fetches["/big"] == 1
