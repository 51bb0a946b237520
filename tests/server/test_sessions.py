"""App sessions end to end: a requests session over HTTP/1.1 and h2 over
HTTP/2 keep a sealed cookie; set, replace, clear and revoke; a revocation
made on one worker refused on another and after a restart; a new secret
signs everyone out; the start-up refusals."""
import json
import os
import shutil
import socket
import subprocess

import h2.config
import h2.connection
import h2.events
import pytest
import requests

from conftest import BIN, did_not_start, free_port, wait_until_listening

HERE = os.path.dirname(os.path.abspath(__file__))
APP = os.path.join(HERE, "apps", "sessions.py")


class AppServer:
    def __init__(self, directory, *args, env=None):
        self.port = free_port()
        full = {k: v for k, v in os.environ.items() if not k.startswith("TESSARAN_SERVER_")}
        full.update(env or {})
        self.proc = subprocess.Popen([BIN, "app.py", "--addr", f"127.0.0.1:{self.port}", *args],
                                     cwd=directory, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=full)
        self.base = f"http://127.0.0.1:{self.port}"
        if not wait_until_listening(self.proc, self.port, 20):
            raise did_not_start(self.proc)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(2)
        out, err = self.proc.communicate(timeout=30)
        return self.proc.returncode, out.decode(), err.decode()


@pytest.fixture
def appdir(tmp_path):
    shutil.copy(APP, tmp_path / "app.py")
    return tmp_path


@pytest.fixture
def serve(appdir):
    servers = []

    def make(*args, env=None):
        s = AppServer(appdir, *args, env=env)
        servers.append(s)
        return s

    yield make
    for s in servers:
        if s.proc.poll() is None:
            s.proc.kill()
            s.proc.communicate()


def refused(appdir, *args, env=None):
    full = {k: v for k, v in os.environ.items() if not k.startswith("TESSARAN_SERVER_")}
    full.update(env or {})
    p = subprocess.run([BIN, "app.py", "--addr", f"127.0.0.1:{free_port()}", *args], cwd=appdir,
                       capture_output=True, text=True, timeout=30, env=full)
    return p.returncode, p.stderr


def fresh_get(base, path, cookie=None):
    # A new connection each time, so the kernel may hand it to any worker.
    headers = {"connection": "close"}
    if cookie:
        headers["cookie"] = cookie
    return requests.get(base + path, headers=headers, timeout=20)


def test_set_replace_clear_over_http1(serve, appdir):
    s = serve("--session-insecure")
    with requests.Session() as browser:
        assert [browser.get(s.base + "/count", timeout=20).text for _ in range(3)] == ["1", "2", "3"]
        peek = browser.get(s.base + "/peek", timeout=20).json()
        assert peek["session"] == {"n": 3}
        assert peek["text"] == '{"n":3}'
        r = browser.post(s.base + "/sign-out", timeout=20)
        assert "Max-Age=0" in r.headers["set-cookie"]
        assert browser.get(s.base + "/peek", timeout=20).json()["session"] is None
        assert browser.get(s.base + "/count", timeout=20).text == "1"
    secret = appdir / ".tessaran_session_secret"
    assert oct(secret.stat().st_mode & 0o777) == "0o600"
    assert len(secret.read_text()) == 64


def test_cookie_attributes_and_hidden_headers(serve):
    s = serve()
    r = requests.get(s.base + "/set", params={"text": "plain, not JSON"}, timeout=20)
    cookie = r.headers["set-cookie"]
    name, _, rest = cookie.partition("=")
    assert name == "app_session"
    value, _, attrs = rest.partition(";")
    assert attrs.strip().split("; ") == ["Path=/", "HttpOnly", "SameSite=Lax", "Secure", "Max-Age=1209600"]
    assert "x-tessaran-session" not in r.headers
    # The text comes back byte for byte, whatever it is.
    peek = fresh_get(s.base, "/peek", f"app_session={value}").json()
    assert peek["text"] == "plain, not JSON"
    # Either header, in any case, never reaches the client; several session
    # headers give several cookies in order.
    r = requests.get(s.base + "/raw", params=[("X-Tessaran-Session", "a"), ("x-TESSARAN-session", "-"),
                                              ("X-Tessaran-Session-Revoke", "nobody"), ("x-kept", "1")], timeout=20)
    assert r.headers["x-kept"] == "1"
    assert not [h for h in r.headers if h.lower().startswith("x-tessaran")]
    cookies = r.raw.headers.getlist("set-cookie")
    assert len(cookies) == 2 and "Max-Age=1209600" in cookies[0] and "Max-Age=0" in cookies[1]


def test_an_over_long_session_is_not_set(serve):
    s = serve()
    assert "set-cookie" in requests.get(s.base + "/set", params={"text": "a" * 3072}, timeout=20).headers
    r = requests.get(s.base + "/set", params={"text": "a" * 3073}, timeout=20)
    assert r.status_code == 200 and "set-cookie" not in r.headers
    _, _, err = s.stop()
    assert "tessaran-server: a session of 3073 bytes is past the 3072-byte limit and was not set" in err


def test_forged_and_foreign_cookies_give_no_session(serve):
    s = serve()
    value = requests.get(s.base + "/count", timeout=20).headers["set-cookie"].split(";")[0].split("=", 1)[1]
    changed = value[:10] + ("A" if value[10] != "A" else "B") + value[11:]
    for cookie in [f"app_session={value}=", f"app_session={changed}", "app_session=garbage",
                   f"app_session=bad; app_session={value}"]:
        r = fresh_get(s.base, "/peek", cookie)
        assert r.status_code == 200 and r.json()["session"] is None, cookie
    assert fresh_get(s.base, "/peek", f"other=1; app_session={value}").json()["session"] == {"n": 1}


def h2_get(port, path, cookies):
    """One GET over HTTP/2 with prior knowledge, each cookie its own header."""
    sock = socket.create_connection(("127.0.0.1", port), timeout=10)
    conn = h2.connection.H2Connection(config=h2.config.H2Configuration(client_side=True))
    conn.initiate_connection()
    headers = [(":method", "GET"), (":path", path), (":scheme", "http"), (":authority", f"127.0.0.1:{port}")]
    headers += [("cookie", c) for c in cookies]
    conn.send_headers(1, headers, end_stream=True)
    sock.sendall(conn.data_to_send())
    status, answer, body, done = None, [], b"", False
    while not done:
        data = sock.recv(65536)
        if not data:
            break
        for ev in conn.receive_data(data):
            if isinstance(ev, h2.events.ResponseReceived):
                answer = [(k.decode(), v.decode()) for k, v in ev.headers]
                status = dict(answer)[":status"]
            elif isinstance(ev, h2.events.DataReceived):
                body += ev.data
                conn.acknowledge_received_data(ev.flow_controlled_length, ev.stream_id)
            elif isinstance(ev, h2.events.StreamEnded):
                done = True
        sock.sendall(conn.data_to_send())
    sock.close()
    return status, answer, body


def test_http2_split_cookie_headers(serve):
    s = serve("--session-insecure")
    status, answer, body = h2_get(s.port, "/count?user=ann", ["theme=dark"])
    assert status == "200" and body == b"1"
    cookie = dict(answer)["set-cookie"].split(";")[0]
    # The browser's way: one cookie per header, the session's not first.
    status, answer, body = h2_get(s.port, "/count", ["theme=dark", "lang=en", cookie])
    assert body == b"2"
    cookie = dict(answer)["set-cookie"].split(";")[0]
    status, _, body = h2_get(s.port, "/peek", ["theme=dark", cookie])
    assert status == "200"
    assert json.loads(body)["session"] == {"n": 2, "user": "ann"}


def signed_in(base, user):
    r = requests.get(base + "/count", params={"user": user}, timeout=20)
    return r.headers["set-cookie"].split(";")[0]


def worker_of(base, cookie):
    peek = fresh_get(base, "/peek", cookie).json()
    return peek["worker"], peek["session"]


def test_revoke_on_one_worker_is_refused_on_another(serve):
    s = serve("--workers", "2")
    cookie = signed_in(s.base, "ann")
    bob = signed_in(s.base, "bob")
    seen = {}
    for _ in range(200):
        token, session = worker_of(s.base, cookie)
        assert session == {"n": 1, "user": "ann"}
        seen[token] = True
        if len(seen) == 2:
            break
    assert len(seen) == 2, "the kernel never handed a connection to the second worker"
    r = requests.post(s.base + "/sign-out", headers={"cookie": cookie, "connection": "close"}, timeout=20)
    assert r.text == "signed out"
    refused_on = set()
    for _ in range(200):
        token, session = worker_of(s.base, cookie)
        assert session is None
        refused_on.add(token)
        if len(refused_on) == 2:
            break
    assert len(refused_on) == 2
    # Another subject is untouched, and a new sign-in of the revoked one works.
    assert worker_of(s.base, bob)[1] == {"n": 1, "user": "bob"}
    again = signed_in(s.base, "ann")
    assert worker_of(s.base, again)[1] == {"n": 1, "user": "ann"}


def test_the_session_provider_names_the_caller_until_revoked(serve):
    s = serve()
    ann = signed_in(s.base, "ann")
    nobody = fresh_get(s.base, "/count").headers["set-cookie"].split(";")[0]
    cases = [
        ("/me", ann, 200, "ann"),
        ("/me", nobody, 401, None),  # a session without the member presents nothing
        ("/me", None, 401, None),
        ("/me", "app_session=" + "A" * 40, 401, None),  # a cookie that does not open
        ("/me-or-anyone", ann, 200, 1),  # another member, any JSON value
        ("/me-or-anyone", None, 200, None),
    ]
    for path, cookie, status, user in cases:
        r = fresh_get(s.base, path, cookie)
        assert r.status_code == status, (path, cookie, r.text)
        if status == 200:
            assert r.json() == {"user": user}
    requests.post(s.base + "/sign-out", headers={"cookie": ann, "connection": "close"}, timeout=20)
    assert fresh_get(s.base, "/me", ann).status_code == 401


def test_revocations_and_sessions_survive_a_restart(serve, appdir):
    s = serve()
    ann, bob = signed_in(s.base, "ann"), signed_in(s.base, "bob")
    fresh_get(s.base, "/count")  # no user: no subject
    requests.post(s.base + "/sign-out", headers={"cookie": ann}, timeout=20)
    assert s.stop()[0] == 0
    lines = (appdir / ".tessaran_session_revoked").read_text().splitlines()
    assert len(lines) == 1 and lines[0].startswith('"ann"\t')
    assert oct((appdir / ".tessaran_session_revoked").stat().st_mode & 0o777) == "0o600"
    s = serve()
    assert worker_of(s.base, ann)[1] is None
    assert worker_of(s.base, bob)[1] == {"n": 1, "user": "bob"}


def test_a_new_secret_signs_everyone_out(serve, appdir):
    s = serve()
    bob = signed_in(s.base, "bob")
    assert s.stop()[0] == 0
    (appdir / ".tessaran_session_secret").write_text("a brand new secret\n")
    s = serve()
    assert worker_of(s.base, bob)[1] is None
    assert worker_of(s.base, signed_in(s.base, "bob"))[1] == {"n": 1, "user": "bob"}


def test_sessions_off_drops_the_headers_and_makes_no_secret(serve, appdir):
    s = serve(env={"SESSIONS_OFF": "1"})
    r = requests.get(s.base + "/count", timeout=20)
    assert r.text == "1" and "set-cookie" not in r.headers
    assert not [h for h in r.headers if h.lower().startswith("x-tessaran")]
    assert not (appdir / ".tessaran_session_secret").exists()


@pytest.mark.parametrize("args,text", [
    (["--session-ttl", "0"], "tessaran-server: --session-ttl needs a positive number of seconds"),
    (["--session-ttl", "-5"], "tessaran-server: --session-ttl needs a positive number of seconds"),
])
def test_a_ttl_that_is_not_positive_is_refused(appdir, args, text):
    status, err = refused(appdir, *args)
    assert status == 2 and text in err
    assert not (appdir / ".tessaran_session_secret").exists()


def test_a_secret_inside_the_served_directory_is_refused(appdir):
    (appdir / "static").mkdir()
    (appdir / "static" / "index.html").write_text("hi")
    secret = appdir / "static" / "keys" / "session"
    status, err = refused(appdir, "--session-secret", str(secret), env={"SESSIONS_STATIC": "static"})
    assert status == 2
    assert (f"tessaran-server: the session secret {secret} is inside the served directory {appdir / 'static'}: "
            "it would be downloadable, and whoever has it can sign in as anybody. Put it outside.") in err
    assert not (appdir / "static" / "keys").exists()


def test_an_unreadable_secret_is_refused_and_kept(appdir):
    secret = appdir / ".tessaran_session_secret"
    secret.write_bytes(b"caf\xe9-latin-1")
    status, err = refused(appdir)
    assert status == 2
    assert f"the signing secret {secret} is not UTF-8 text" in err
    assert secret.read_bytes() == b"caf\xe9-latin-1"


def test_a_secret_readable_by_others_is_warned_about(serve, appdir):
    secret = appdir / ".tessaran_session_secret"
    secret.write_text("shared secret")
    secret.chmod(0o644)
    s = serve()
    assert requests.get(s.base + "/count", timeout=20).status_code == 200
    _, _, err = s.stop()
    assert err.count("is readable by other users") == 1
    assert secret.read_text() == "shared secret"


def test_a_secret_in_a_missing_directory_is_made_there(serve, appdir):
    secret = appdir / "keys" / "deep" / "session"
    s = serve("--session-secret", str(secret))
    ann = signed_in(s.base, "ann")
    assert worker_of(s.base, ann)[1] == {"n": 1, "user": "ann"}
    assert len(secret.read_text()) == 64
    assert oct((appdir / "keys").stat().st_mode & 0o777) == "0o700"
    requests.post(s.base + "/sign-out", headers={"cookie": ann}, timeout=20)
    s.stop()
    # The revocation file lives beside the secret.
    assert (appdir / "keys" / "deep" / ".tessaran_session_revoked").read_text().startswith('"ann"\t')
    assert not (appdir / ".tessaran_session_revoked").exists()


CHROMIUM = shutil.which("chromium")


def test_chromium_keeps_and_returns_the_cookie_over_tls(serve, tmp_path):
    if CHROMIUM is None:
        pytest.skip("chromium is not installed (Debian package chromium; scripts/install-deps adds it)")
    from tls_certs import CertAuthority
    from test_tls_browser import spki_pin
    ca = CertAuthority(tmp_path / "ca")
    cert, key = ca.leaf("browser", "ec")
    s = serve("--tls-cert", cert, "--tls-key", key)
    p = subprocess.run([CHROMIUM, "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                        "--disable-background-networking", "--disable-component-update", "--disable-sync",
                        f"--user-data-dir={tmp_path / 'profile'}", f"--ignore-certificate-errors-spki-list={spki_pin(cert)}",
                        "--virtual-time-budget=5000", "--dump-dom", f"https://localhost:{s.port}/page"],
                       capture_output=True, text=True, timeout=90)
    assert p.returncode == 0, p.stderr[-2000:]
    # The Secure, HttpOnly cookie came back with each fetch, and scripts cannot read it.
    assert "counts 1,2,3 cookie visible: false" in p.stdout, p.stdout
