"""The built-in sign-in end to end, with an app that signs users in by a
grant and no identity provider: the gate's redirects in every form of a
protected path, 401 under /api/, forged identity headers stripped in every
letter case, grants allowed, refused and malformed (a grant never reaches a
browser), the login page and logout, the provider routes without a provider,
the client secret from CREDENTIALS_DIRECTORY, every start-up refusal, and a
headless Chromium through the whole flow over TLS."""
import json
import os
import re
import shutil
import socket
import subprocess

import h2.config
import h2.connection
import h2.events
import pytest
import requests

from conftest import BIN, did_not_start, free_port, wait_until_listening
from tls_certs import CertAuthority
from test_tls_browser import CHROMIUM, spki_pin

HERE = os.path.dirname(os.path.abspath(__file__))
APP = os.path.join(HERE, "apps", "signin.py")
PREFIXES = ("TESSARAN_SERVER_", "TESSARAN_AUTH_", "TESSARAN_SIGNIN_")


def base_env(port, **extra):
    env = {k: v for k, v in os.environ.items()
           if not k.startswith(PREFIXES) and k not in ("CREDENTIALS_DIRECTORY", "AUTH_COOKIE_SECURE")}
    env.update({
        "TESSARAN_AUTH_GOOGLE_CLIENT_ID": "client-1",
        "TESSARAN_AUTH_GOOGLE_CLIENT_SECRET": "secret-1",
        "TESSARAN_AUTH_BASE_URL": f"http://127.0.0.1:{port}",
        "TESSARAN_AUTH_ALLOWED_EMAILS": "ann@example.com, Bob@Example.com",
        "TESSARAN_AUTH_PROTECT": "/private,/admin,/api/",
        "TESSARAN_AUTH_APP_SIGNIN": "/signin",
    })
    env.update(extra)
    return {k: v for k, v in env.items() if v is not None}


class SignInServer:
    def __init__(self, directory, *args, env=None, target="app.py"):
        self.port = free_port()
        self.base = f"http://127.0.0.1:{self.port}"
        self.proc = subprocess.Popen([BIN, target, "--auth", "google", "--addr", f"127.0.0.1:{self.port}", "--workers", "2",
                                      *args],
                                     cwd=directory, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     env=base_env(self.port, **(env or {})))
        if not wait_until_listening(self.proc, self.port, 20):
            raise did_not_start(self.proc)

    def get(self, path, **kw):
        kw.setdefault("allow_redirects", False)
        kw.setdefault("timeout", 20)
        return requests.get(self.base + path, **kw)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(2)
        out, err = self.proc.communicate(timeout=30)
        return self.proc.returncode, out.decode(), err.decode()


@pytest.fixture
def appdir(tmp_path):
    d = tmp_path / "shop"
    d.mkdir()
    shutil.copy(APP, d / "app.py")
    return d


@pytest.fixture
def serve(appdir):
    servers = []

    def make(*args, env=None, directory=None, target="app.py"):
        s = SignInServer(directory or appdir, *args, env=env, target=target)
        servers.append(s)
        return s

    yield make
    for s in servers:
        if s.proc.poll() is None:
            s.proc.kill()
            s.proc.communicate()


def raw_get(port, target, headers=()):
    """One HTTP/1.1 request with header names exactly as written; gives
    (status, headers as (name, value) pairs, body)."""
    lines = [f"GET {target} HTTP/1.1", f"host: 127.0.0.1:{port}", "connection: close", *[f"{n}: {v}" for n, v in headers]]
    with socket.create_connection(("127.0.0.1", port), timeout=20) as s:
        s.sendall(("\r\n".join(lines) + "\r\n\r\n").encode())
        data = b""
        while chunk := s.recv(65536):
            data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    status_line, *rest = head.decode("latin-1").split("\r\n")
    return int(status_line.split()[1]), [tuple(h.split(": ", 1)) for h in rest], body


def sign_in(s, email="ann@example.com", name="Ann B", subject="u1"):
    r = s.get("/signin", params={"email": email, "name": name, "subject": subject})
    cookies = r.raw.headers.getlist("set-cookie")
    mine = [c for c in cookies if c.startswith("app_session=")]
    assert mine, (r.status_code, cookies)
    return mine[0].split(";", 1)[0]


def test_gate_redirects_every_form_of_a_protected_path(serve):
    s = serve()
    r = s.get("/private/who?x=1")
    assert r.status_code == 303 and r.content == b""
    assert r.headers["location"] == "/login?return_to=%2Fprivate%2Fwho%3Fx%3D1"
    # Forms the router or the files resolve to a protected path are protected too.
    for target in ("/%61dmin", "//admin", "/admin/", "/admin/x", "/public/../admin", "/%2e%2e/admin", "/.%2Fadmin"):
        status, headers, _ = raw_get(s.port, target)
        assert status == 303, target
        assert dict(headers)["location"].startswith("/login?return_to="), target
    # Not under a prefix: the app answers (or its 404).
    assert s.get("/public/who").json()["path"] == "/public/who"
    assert s.get("/administrator").status_code == 404
    # Always reachable, and nothing else that only looks like them.
    assert s.get("/login").status_code == 200
    assert s.get("/logout").status_code == 303
    r = s.get("/auth/google/start")
    assert r.status_code == 303 and r.headers["location"].startswith("https://accounts.google.com/o/oauth2/v2/auth?")
    r = s.get("/api/items")
    assert r.status_code == 401 and r.content == b""
    assert "www-authenticate" not in r.headers
    assert raw_get(s.port, "/%61pi/items")[0] == 401
    code, out, _ = s.stop()
    assert code == 0
    assert "  google sign-in for 2 address(es), callback " + s.base + "/auth/google/callback\n" in out


def test_the_whole_site_and_a_login_page_of_the_apps_own(serve):
    s = serve(env={"TESSARAN_AUTH_PROTECT": None, "TESSARAN_AUTH_LOGIN_PAGE": "/public/who"})
    for path in ("/", "/Login", "/auth", "/public/who"):
        r = s.get(path)
        assert r.status_code == 303, path
        assert r.headers["location"] == "/public/who?return_to=" + requests.utils.quote(path, safe=""), path
    for path in ("/login", "/logout", "/auth/google/callback"):
        assert s.get(path).status_code in (200, 303), path
    r = s.get("/login")
    assert r.status_code == 303 and r.headers["location"] == "/public/who"
    assert s.get("/login?return_to=/private/who").headers["location"] == "/private/who"
    assert s.get("/logout").headers["location"] == "/public/who"


def test_forged_identity_headers_are_stripped_in_every_letter_case(serve):
    s = serve()
    forged = [("X-Tessaran-Auth-Email", "eve@example.com"), ("x-TESSARAN-auth-name", "Eve"),
              ("X-TESSARAN-AUTH-SUBJECT", "e1"), ("x-tessaran-auth-grant", '{"email":"eve@example.com"}'),
              ("X-Tessaran-Auth-Anything", "1"), ("x-kept", "yes")]
    status, _, body = raw_get(s.port, "/public/who", forged)
    assert status == 200 and json.loads(body)["auth"] == []
    cookie = sign_in(s)
    status, _, body = raw_get(s.port, "/private/who", forged + [("cookie", cookie)])
    assert status == 200
    assert json.loads(body)["auth"] == [["x-tessaran-auth-email", "ann@example.com"],
                                        ["x-tessaran-auth-subject", "u1"], ["x-tessaran-auth-name", "Ann%20B"]]


def test_an_http2_browsers_cookie_crumbs_still_sign_in(serve):
    s = serve()
    cookie = sign_in(s)
    sock = socket.create_connection(("127.0.0.1", s.port), timeout=20)
    conn = h2.connection.H2Connection(config=h2.config.H2Configuration(client_side=True, header_encoding="utf-8"))
    conn.initiate_connection()
    conn.send_headers(1, [(":method", "GET"), (":path", "/private/who"), (":scheme", "http"),
                          (":authority", f"127.0.0.1:{s.port}"), ("cookie", "a=1"), ("cookie", cookie),
                          ("x-tessaran-auth-email", "eve@example.com")], end_stream=True)
    sock.sendall(conn.data_to_send())
    status, body, done = None, b"", False
    while not done:
        data = sock.recv(65536)
        assert data
        for e in conn.receive_data(data):
            if isinstance(e, h2.events.ResponseReceived):
                status = dict(e.headers)[":status"]
            elif isinstance(e, h2.events.DataReceived):
                body += e.data
                conn.acknowledge_received_data(e.flow_controlled_length, e.stream_id)
            elif isinstance(e, h2.events.StreamEnded):
                done = True
        sock.sendall(conn.data_to_send())
    sock.close()
    assert status == "200"
    assert json.loads(body)["auth"][0] == ["x-tessaran-auth-email", "ann@example.com"]


def test_app_sign_in_grants(serve):
    s = serve()
    cases = [
        # (query, signs in, line on stdout, line on stderr)
        ({"email": "  ANN@example.com ", "name": "Ann", "subject": "u1"}, True,
         "tessaran-server: app sign-in for ann@example.com\n", None),
        ({"email": "bob@example.COM", "header": "X-Tessaran-Auth-Grant"}, True,
         "tessaran-server: app sign-in for bob@example.com\n", None),
        ({"email": "eve@example.com"}, False, None, "tessaran-server: app sign-in refused for eve@example.com\n"),
        ({"grant": '{"email":"   "}'}, False, None, "tessaran-server: app sign-in refused for \n"),
        ({"grant": "not json"}, False, None, "tessaran-server: an app sign-in grant did not parse; no session\n"),
        ({"grant": '{"email":"ann@example.com","email":"x"}'}, False, None,
         "tessaran-server: an app sign-in grant did not parse; no session\n"),
        ({"grant": '{"subject":"u1"}'}, False, None,
         "tessaran-server: an app sign-in grant did not parse; no session\n"),
    ]
    for query, signs_in, _, _ in cases:
        r = s.get("/signin", params=query)
        assert r.status_code == 200 and r.text == "welcome", query
        assert not [h for h in r.headers if h.lower().startswith("x-tessaran")], query
        cookies = r.raw.headers.getlist("set-cookie")
        assert cookies[0] == "app=1; Path=/", query
        assert len(cookies) == (2 if signs_in else 1), (query, cookies)
        if signs_in:
            assert re.fullmatch(r"app_session=[\w-]+\.[\w-]+\.[\w-]+; Path=/; HttpOnly; SameSite=Lax; "
                                r"Max-Age=2592000", cookies[1]), cookies[1]
    # The grant by POST, with a body large enough to be read as it arrives.
    r = requests.post(s.base + "/signin?email=ann@example.com", data=b"x" * 200_000, timeout=20)
    assert r.status_code == 200 and "x-tessaran-auth-grant" not in r.headers
    assert any(c.startswith("app_session=") for c in r.raw.headers.getlist("set-cookie"))
    # Any other path: the grant is dropped unread, signed in or not.
    cookie = sign_in(s)
    for headers in ({}, {"cookie": cookie}):
        r = s.get("/leak", params={"email": "ann@example.com"}, headers=headers)
        assert "x-tessaran-auth-grant" not in r.headers
        assert r.raw.headers.getlist("set-cookie") == ["app=1; Path=/"]
    # Already signed in: the sign-in path's grant is neither honoured nor sent on.
    r = s.get("/signin", params={"email": "bob@example.com"}, headers={"cookie": cookie})
    assert "x-tessaran-auth-grant" not in r.headers
    assert r.raw.headers.getlist("set-cookie") == ["app=1; Path=/"]
    code, out, err = s.stop()
    assert code == 0
    for _, _, line_out, line_err in cases:
        if line_out:
            assert line_out in out
        if line_err:
            assert line_err in err
    assert out.count("tessaran-server: app sign-in for") == 4


def test_the_gate_and_a_grant_on_cpython(serve):
    s = serve("--runtime", "cpython", "--python", "/usr/bin/python3")
    assert s.get("/private/who").status_code == 303
    r = s.get("/signin", params={"email": "Ann@example.com", "name": "Ann", "header": "X-Tessaran-Auth-Grant"})
    assert "x-tessaran-auth-grant" not in r.headers
    cookie = [c for c in r.raw.headers.getlist("set-cookie") if c.startswith("app_session=")][0].split(";")[0]
    r = s.get("/private/who", headers={"cookie": cookie, "X-Tessaran-Auth-Email": "eve@example.com"})
    assert r.json()["auth"] == [["x-tessaran-auth-email", "ann@example.com"], ["x-tessaran-auth-subject", ""],
                                ["x-tessaran-auth-name", "Ann"]]
    assert "x-tessaran-auth-grant" not in s.get("/leak", params={"email": "ann@example.com"}).headers


def test_login_page_sign_in_and_logout(serve):
    s = serve(env={"TESSARAN_AUTH_LOGIN_PAGE": None})
    r = s.get("/login?return_to=/private/who%3Fa%3D1%26b")
    assert r.status_code == 200
    assert r.headers["content-type"] == "text/html; charset=utf-8"
    assert "<title>Sign in \u2014 app</title>" in r.text
    assert '<a class="button" href="/auth/google/start?return_to=%2Fprivate%2Fwho%3Fa%3D1%26b">' in r.text
    head = requests.head(s.base + "/login", timeout=20)
    assert head.status_code == 200 and head.content == b""
    assert int(head.headers["content-length"]) == len(s.get("/login").content)
    # Open redirects in the forms browsers normalise go to "/" instead.
    for bad in ("//evil.example", "/\\evil.example", "/\t/evil.example", "/\r\n/evil.example", "https://evil.example"):
        r = s.get("/login", params={"return_to": bad})
        assert 'href="/auth/google/start?return_to=%2F"' in r.text, bad
    for bad in ("/%09/evil.example", "/%5Cevil.example", "%2F%2Fevil.example", "/%0D%0A/evil.example"):
        r = s.get("/login?return_to=" + bad)
        assert 'href="/auth/google/start?return_to=%2F"' in r.text, bad
    assert s.get("/login?return_to=/a&return_to=/b").status_code == 400
    with requests.Session() as browser:
        browser.get(s.base + "/signin", params={"email": "ann@example.com", "name": "Ann"}, timeout=20)
        r = browser.get(s.base + "/private/who", allow_redirects=False, timeout=20)
        assert r.status_code == 200 and ["x-tessaran-auth-name", "Ann"] in r.json()["auth"]
        r = browser.get(s.base + "/login?return_to=/private/who", allow_redirects=False, timeout=20)
        assert r.status_code == 303 and r.headers["location"] == "/private/who"
        r = browser.get(s.base + "/login", params={"return_to": "//evil.example"}, allow_redirects=False, timeout=20)
        assert r.headers["location"] == "/"
        assert browser.post(s.base + "/logout", allow_redirects=False, timeout=20).status_code == 405
        r = browser.get(s.base + "/logout", allow_redirects=False, timeout=20)
        assert r.status_code == 303 and r.headers["location"] == "/login"
        assert r.headers["set-cookie"] == "app_session=; Path=/; HttpOnly; SameSite=Lax; Max-Age=0"
        r = browser.get(s.base + "/private/who", allow_redirects=False, timeout=20)
        assert r.status_code == 303


def test_provider_routes_go_through_the_provider(serve):
    s = serve()
    # The start sends the browser to the provider with a state cookie; a
    # callback without that cookie is refused before any call to the provider.
    r = s.get("/auth/google/start?return_to=/private/who", headers={"host": f"127.0.0.1:{s.port}"})
    assert r.status_code == 303 and r.headers["location"].startswith("https://accounts.google.com/o/oauth2/v2/auth?")
    assert r.headers["set-cookie"].startswith("app_google_oauth=")
    r = s.get("/auth/google/callback?code=c&state=s", headers={"host": f"127.0.0.1:{s.port}"})
    assert r.status_code == 200
    assert "<h1>Login error</h1>" in r.text and "Missing or expired login state" in r.text, r.text
    assert "location" not in r.headers and r.headers["set-cookie"].startswith("app_google_oauth=;")
    # A start on another name of this machine moves to the redirect URI's
    # host first; a remote name stays where it is.
    r = s.get("/auth/google/start?return_to=/docs", headers={"host": f"localhost:{s.port}"})
    assert r.status_code == 303
    assert r.headers["location"] == s.base + "/auth/google/start?return_to=%2Fdocs&oauth_canon=1"
    r = s.get("/auth/google/start?return_to=/docs", headers={"host": "other.example"})
    assert r.status_code == 303 and r.headers["location"].startswith("https://accounts.google.com/")


def test_client_secret_from_credentials_directory(appdir, tmp_path, serve):
    creds = tmp_path / "creds"
    creds.mkdir()
    env = {"TESSARAN_AUTH_GOOGLE_CLIENT_SECRET": None, "CREDENTIALS_DIRECTORY": str(creds)}
    for name, text in (("tessaran_auth_google_client_secret", "  from-file\r\n"),
                       ("app.TESSARAN_AUTH_GOOGLE_CLIENT_SECRET", "labelled\n"),
                       ("tessaran_signin_google_client_secret", "oldest\n")):
        for f in creds.iterdir():
            f.unlink()
        (creds / name).write_text(text)
        s = serve(env=env)
        assert s.get("/login").status_code == 200, name
        assert s.stop()[0] == 0
    # Files that hold only line ends count as none.
    for f in creds.iterdir():
        f.unlink()
    (creds / "tessaran_auth_google_client_secret").write_text("\r\n")
    code, err = refused(appdir, env=env)
    assert (code, err) == (2, "tessaran-server: --auth google needs TESSARAN_AUTH_GOOGLE_CLIENT_SECRET (or "
                              "TESSARAN_SERVER_AUTH_GOOGLE_CLIENT_SECRET, or TESSARAN_SIGNIN_GOOGLE_CLIENT_SECRET)\n")


def refused(directory, *args, env=None, target="app.py"):
    port = free_port()
    p = subprocess.run([BIN, target, "--auth", "google", "--addr", f"127.0.0.1:{port}", *args], cwd=directory,
                       capture_output=True, text=True, timeout=30, env=base_env(port, **(env or {})))
    # Refused before anything was bound.
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", port))
    return p.returncode, p.stderr


def missing(name):
    return (f"tessaran-server: --auth google needs TESSARAN_AUTH_{name} (or TESSARAN_SERVER_AUTH_{name}, "
            f"or TESSARAN_SIGNIN_{name})\n")


def test_start_up_refusals(appdir, tmp_path):
    (appdir / "static").mkdir()
    (appdir / "static" / "index.html").write_text("hi")
    site = tmp_path / "site"
    site.mkdir()
    (site / "index.html").write_text("hi")
    cases = [
        ({"TESSARAN_AUTH_GOOGLE_CLIENT_ID": None}, (), missing("GOOGLE_CLIENT_ID")),
        ({"TESSARAN_AUTH_GOOGLE_CLIENT_ID": "  ", "TESSARAN_SERVER_AUTH_GOOGLE_CLIENT_ID": "x"}, (),
         missing("GOOGLE_CLIENT_ID")),
        ({"TESSARAN_AUTH_GOOGLE_CLIENT_SECRET": None}, (), missing("GOOGLE_CLIENT_SECRET")),
        ({"TESSARAN_AUTH_BASE_URL": None}, (), missing("BASE_URL")),
        ({"TESSARAN_AUTH_ALLOWED_EMAILS": " , ,"}, (),
         missing("ALLOWED_EMAILS")[:-1] + ": no address may sign in, so nobody could read this site. "
                                          "Set it to a comma-separated list.\n"),
        ({}, ("--auth-label", "my shop"),
         "tessaran-server: the sign-in label my shop cannot start a cookie name: give --auth-label letters, "
         "digits, \"-\" or \"_\"\n"),
        ({"SIGNIN_SESSIONS": "1"}, (),
         "tessaran-server: the sign-in cookie and the app session cookie would both be named app_session: "
         "give --auth-label or --session-name another name\n"),
        ({"SIGNIN_SESSIONS": "1"}, ("--auth-label", "shop", "--session-name", "shop_session"),
         "tessaran-server: the sign-in cookie and the app session cookie would both be named shop_session: "
         "give --auth-label or --session-name another name\n"),
    ]
    for env, args, err in cases:
        assert refused(appdir, *args, env=env) == (2, err), (env, args)
    assert not (appdir / ".auth_secret").exists(), "refused before the secret is made"
    # The secret file inside the served directory: --serve, and an app's static directory.
    inside = site / "k"
    p = subprocess.run([BIN, "--serve", str(site), "--auth", "google", "--addr", f"127.0.0.1:{free_port()}"],
                       capture_output=True, text=True, timeout=30,
                       env=base_env(0, TESSARAN_AUTH_SECRET_FILE=str(inside)))
    assert (p.returncode, p.stderr) == (2, f"tessaran-server: the session secret would live at {inside}, inside "
                                           "the directory being served. Set TESSARAN_AUTH_SECRET_FILE to a path "
                                           "outside it.\n")
    assert not inside.exists()
    static_secret = appdir / "static" / ".auth_secret"
    app_static = appdir / "static_app.py"
    app_static.write_text((appdir / "app.py").read_text().replace("app = App(", "app = App(static='static', "))
    code, err = refused(appdir, target="static_app.py", env={"TESSARAN_AUTH_SECRET_FILE": str(static_secret)})
    assert code == 2 and err.startswith(f"tessaran-server: the session secret would live at {static_secret}, "), err
    assert not static_secret.exists()
    # A secret file that cannot be read is never replaced.
    secret = appdir / ".auth_secret"
    secret.write_bytes(b"\xff\xfe not text")
    code, err = refused(appdir)
    assert code == 2 and f"the signing secret {secret} is not UTF-8 text" in err, err
    assert secret.read_bytes() == b"\xff\xfe not text"


def test_serving_a_directory_and_the_secret_file(tmp_path):
    site = tmp_path / "site"
    site.mkdir()
    (site / "index.html").write_text("<h1>private</h1>")
    port = free_port()
    env = base_env(port, TESSARAN_AUTH_PROTECT=None, TESSARAN_AUTH_APP_SIGNIN=None)
    proc = subprocess.Popen([BIN, "--serve", str(site), "--auth", "google", "--addr", f"127.0.0.1:{port}"],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
    try:
        assert wait_until_listening(proc, port, 20)
        r = requests.get(f"http://127.0.0.1:{port}/index.html", allow_redirects=False, timeout=20)
        assert r.status_code == 303 and r.headers["location"] == "/login?return_to=%2Findex.html"
        r = requests.get(f"http://127.0.0.1:{port}/login", timeout=20)
        assert "<title>Sign in \u2014 site</title>" in r.text
        assert requests.get(f"http://127.0.0.1:{port}/healthz", timeout=20).status_code == 200
    finally:
        proc.send_signal(2)
        proc.communicate(timeout=30)
    secret = tmp_path / ".auth_secret"
    assert oct(secret.stat().st_mode & 0o777) == "0o600"
    assert len(secret.read_text()) == 64
    assert not (site / ".auth_secret").exists()


def test_chromium_signs_in_by_grant_and_out_over_tls(serve, tmp_path):
    if CHROMIUM is None:
        pytest.skip("chromium is not installed (Debian package chromium; scripts/install-deps adds it)")
    ca = CertAuthority(tmp_path / "ca")
    cert, key = ca.leaf("browser", "ec")
    s = serve("--tls-cert", cert, "--tls-key", key, env={"TESSARAN_AUTH_BASE_URL": "https://localhost"})
    profile = tmp_path / "profile"
    p = subprocess.run([CHROMIUM, "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                        "--disable-background-networking", "--disable-component-update", "--disable-sync",
                        f"--user-data-dir={profile}", f"--ignore-certificate-errors-spki-list={spki_pin(cert)}",
                        "--virtual-time-budget=10000", "--dump-dom", f"https://localhost:{s.port}/public/flow"],
                       capture_output=True, text=True, timeout=90)
    assert p.returncode == 0, p.stderr[-2000:]
    m = re.search(r"FLOW (.*) END", p.stdout)
    assert m, p.stdout[-2000:]
    steps = m.group(1).split(" | ")
    assert steps == [
        "anonymous:/login?return_to=%2Fprivate%2Fwho:sign-in page",
        "grant:200:welcome",
        "cookie visible:false",
        'signed in:/private/who:[["x-tessaran-auth-email","ann@example.com"],["x-tessaran-auth-subject","u1"],'
        '["x-tessaran-auth-name","Ann%20B"]]',
        "logout:/login:sign-in page",
        "after:/login?return_to=%2Fprivate%2Fwho",
    ], steps
    code, out, _ = s.stop()
    assert code == 0
    assert "tessaran-server: app sign-in for ann@example.com" in out
