"""Sign-in with the identity provider end to end, against the local provider
(oidc_provider.py) over TLS: a requests session that follows redirects and
keeps cookies goes start -> provider -> callback -> signed in -> protected
page -> logout; every misbehaviour of the provider ends on its error page
with its log line; the worker keeps answering while the token endpoint
hangs; and once headless Chromium does the whole flow over TLS."""
import os
import re
import shutil
import subprocess
import threading
import time
import urllib.parse

import pytest
import requests

from conftest import BIN, did_not_start, free_port, wait_until_listening
from oidc_provider import OidcProvider, CERTS_PATH
from test_tls_browser import spki_pin

CHROMIUM = shutil.which("chromium")


@pytest.fixture(scope="module")
def idp(tmp_path_factory):
    p = OidcProvider(tmp_path_factory.mktemp("idp"))
    yield p
    p.close()


@pytest.fixture
def provider(idp):
    idp.misbehave = None
    idp.release.clear()
    yield idp
    idp.release.set()


class SignInServer:
    """tessaran-server serving a private directory with --auth google,
    its provider hosts pointed at the local provider."""

    def __init__(self, tmp, idp, *args, allowed="ann@example.test", tls=None):
        self.port = free_port()
        self.base = f"https://localhost:{self.port}" if tls else f"http://127.0.0.1:{self.port}"
        site = tmp / "site"
        site.mkdir(exist_ok=True)
        (site / "index.html").write_text("<p>the private home page</p>")
        (site / "docs.html").write_text("<p>the private docs</p>")
        env = {k: v for k, v in os.environ.items() if not k.startswith(("TESSARAN_", "AUTH_"))}
        env.update({
            "TESSARAN_AUTH_GOOGLE_CLIENT_ID": idp.client_id,
            "TESSARAN_AUTH_GOOGLE_CLIENT_SECRET": idp.client_secret,
            "TESSARAN_AUTH_BASE_URL": self.base,
            "TESSARAN_AUTH_ALLOWED_EMAILS": allowed,
            "TESSARAN_AUTH_SECRET_FILE": str(tmp / "auth_secret"),
            "TESSARAN_TEST_OIDC_HOST": idp.authority,
            "SSL_CERT_FILE": idp.ca_file,
        })
        tls_args = ["--tls-cert", tls[0], "--tls-key", tls[1]] if tls else []
        self.proc = subprocess.Popen([BIN, "--serve", str(site), "--addr", f"127.0.0.1:{self.port}", "--auth",
                                      "google", *tls_args, *args],
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
        if not wait_until_listening(self.proc, self.port, 20):
            raise did_not_start(self.proc)
        self.out = self.err = None

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(2)
            try:
                out, err = self.proc.communicate(timeout=20)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                out, err = self.proc.communicate()
            self.out, self.err = out.decode(), err.decode()
        return self.out, self.err


@pytest.fixture
def serve(tmp_path):
    servers = []

    def make(idp, *args, **kw):
        s = SignInServer(tmp_path, idp, *args, **kw)
        servers.append(s)
        return s

    yield make
    for s in servers:
        if s.proc.poll() is None:
            s.proc.kill()
            s.proc.communicate()


def browser(idp):
    s = requests.Session()
    s.trust_env = False  # REQUESTS_CA_BUNDLE would win over verify
    s.verify = idp.ca_file
    return s


def sign_in(session, server, return_to="/docs.html"):
    return session.get(server.base + "/auth/google/start?return_to=" + urllib.parse.quote(return_to, safe=""),
                       timeout=30)


def page_text(r):
    """The error page's title and message."""
    title = re.search(r"<h1>(.*?)</h1>", r.text)
    message = re.search(r"<p>(.*?)</p>", r.text)
    return (title.group(1) if title else None, message.group(1) if message else None)


def test_sign_in_visit_and_log_out(provider, serve):
    server = serve(provider)
    b = browser(provider)
    # Anonymous: the private page sends the visitor to the login page.
    r = b.get(server.base + "/docs.html", timeout=10)
    assert r.history[0].status_code == 303
    assert r.url == server.base + "/login?return_to=%2Fdocs.html"
    assert "Sign in with Google" in r.text

    r = sign_in(b, server)
    assert r.status_code == 200 and "the private docs" in r.text, r.text
    assert r.url == server.base + "/docs.html"
    start, authorize, callback = r.history
    assert start.status_code == 303 and start.headers["location"].startswith(provider.url("/o/oauth2/v2/auth?"))
    assert authorize.status_code == 302 and authorize.headers["location"].startswith(
        server.base + "/auth/google/callback?code=")
    assert callback.status_code == 303 and callback.headers["location"] == "/docs.html"
    # The sign-in cookie is set, the state cookie removed.
    assert "site_session" in b.cookies and "site_google_oauth" not in b.cookies
    token = b.cookies["site_session"]
    cookies = callback.raw.headers.getlist("set-cookie")
    assert cookies[0].startswith("site_session=") and cookies[1].startswith("site_google_oauth=;")
    # The code went back to the provider with the secret and the verifier.
    form = urllib.parse.parse_qs(provider.token_bodies[-1])
    assert form["client_secret"] == [provider.client_secret] and len(form["code_verifier"][0]) == 64

    r = b.get(server.base + "/", timeout=10)
    assert r.status_code == 200 and "the private home page" in r.text and not r.history

    r = b.get(server.base + "/logout", timeout=10)
    assert r.history[0].status_code == 303 and r.url == server.base + "/login"
    assert "site_session" not in b.cookies
    r = b.get(server.base + "/docs.html", timeout=10)
    assert r.url.startswith(server.base + "/login?")

    out, err = server.stop()
    assert "tessaran-server: sign-in for ann@example.test\n" in out
    assert "TESSARAN_TEST_OIDC_HOST is set" in err
    code = urllib.parse.parse_qs(urllib.parse.urlsplit(authorize.headers["location"]).query)["code"][0]
    for secret in (provider.client_secret, code, form["code_verifier"][0], token):
        assert secret not in out + err


# mode -> the page's title, its message, and the server's log line.
MISBEHAVIOURS = [
    ("wrong_aud", "Login error", "The identity token failed validation.", "id_token verification: InvalidAudience"),
    ("wrong_iss", "Login error", "The identity token failed validation.", "id_token verification: InvalidIssuer"),
    ("expired", "Login error", "The identity token failed validation.", "id_token verification: ExpiredSignature"),
    ("bad_signature", "Login error", "The identity token failed validation.",
     "id_token verification: InvalidSignature"),
    ("unknown_kid", "Login error", "The identity token failed validation.",
     "id_token verification: no JWK for kid k-nobody"),
    ("nonce_mismatch", "Login error", "The identity token failed validation.", "id_token nonce mismatch"),
    ("email_unverified", "Login error", "Your email address is not verified.", "email_verified is false"),
    ("no_email", "Login error", "The identity provider did not return an email address.",
     "no email claim in id_token"),
    ("access_denied", "Login cancelled", "The identity provider returned: access_denied",
     "idp returned error=access_denied"),
    ("token_500", "Login error", "Could not complete the login.",
     'token exchange: 500 Internal Server Error {"error":"server_error","detail":"the token service fell over"}'),
    # Redirects are not followed, and an answer past 1 MiB is not read.
    ("token_redirects", "Login error", "Could not complete the login.", "token exchange: 307 Temporary Redirect "),
    ("token_huge", "Login error", "Could not complete the login.",
     "token exchange: the answer's body is larger than 1048576 bytes"),
]


def test_every_misbehaviour_ends_on_its_error_page(provider, serve):
    server = serve(provider)
    for mode, title, message, _ in MISBEHAVIOURS:
        provider.misbehave = mode
        b = browser(provider)
        r = sign_in(b, server)
        assert r.status_code == 200 and r.url.startswith(server.base + "/auth/google/callback?"), mode
        assert page_text(r) == (title, message), (mode, r.text)
        assert "site_session" not in b.cookies and "site_google_oauth" not in b.cookies, mode
    provider.misbehave = None

    # A state that is not the cookie's, and a callback without the cookie.
    b = browser(provider)
    start = b.get(server.base + "/auth/google/start", allow_redirects=False, timeout=10)
    auth = b.get(start.headers["location"], allow_redirects=False, timeout=10)
    back = auth.headers["location"]
    forged = re.sub(r"state=[^&]+", "state=forged", back)
    assert page_text(b.get(forged, timeout=10)) == ("Login error", "State mismatch (possible CSRF) \u2014 please try again.")
    assert page_text(requests.get(back, timeout=10)) == ("Login error",
                                                         "Missing or expired login state \u2014 please try again.")

    out, err = server.stop()
    lines = [l for l in err.splitlines() if "sign-in failed" in l]
    want = [f"tessaran-server: sign-in failed: {log}" for _, _, _, log in MISBEHAVIOURS]
    want += ["tessaran-server: sign-in failed: csrf state mismatch",
             "tessaran-server: sign-in failed: no state cookie on callback"]
    assert lines == want, err
    assert "tessaran-server: sign-in for" not in out
    assert provider.client_secret not in err


def test_unlisted_address_and_key_rotation(provider, serve):
    server = serve(provider, allowed="bob@example.test")
    r = sign_in(browser(provider), server)
    assert page_text(r) == ("Not authorized", "ann@example.test is not on this site's list.")
    server.stop()
    assert "tessaran-server: sign-in denied for ann@example.test (not on the list)" in server.err

    # A rotated key is fetched once more at the first sign-in that needs it.
    server = serve(provider)
    before = provider.count(CERTS_PATH)
    assert "the private docs" in sign_in(browser(provider), server).text
    assert "the private docs" in sign_in(browser(provider), server).text
    assert provider.count(CERTS_PATH) == before + 1
    provider.rotate()
    assert "the private docs" in sign_in(browser(provider), server).text
    assert provider.count(CERTS_PATH) == before + 2


def test_worker_answers_others_while_the_provider_hangs(provider, serve):
    server = serve(provider, "--workers", "1")
    provider.misbehave = "token_hangs"
    result = {}
    asked = len(provider.token_bodies)

    def flow():
        t0 = time.monotonic()
        result["page"] = sign_in(browser(provider), server)
        result["took"] = time.monotonic() - t0

    t = threading.Thread(target=flow)
    t.start()
    deadline = time.monotonic() + 5
    while len(provider.token_bodies) == asked:
        assert time.monotonic() < deadline, "the token endpoint was never called"
        time.sleep(0.05)
    answered = 0
    while t.is_alive() and answered < 20:
        t0 = time.monotonic()
        r = requests.get(server.base + "/login", timeout=5)
        assert r.status_code == 200 and time.monotonic() - t0 < 2
        answered += 1
        time.sleep(0.1)
    assert answered == 20 and t.is_alive(), "the callback should still be waiting"
    t.join(30)
    assert 9 < result["took"] < 20, result
    assert page_text(result["page"]) == ("Login error", "Could not complete the login.")
    _, err = server.stop()
    line = next(l for l in err.splitlines() if "sign-in failed" in l)
    assert line.startswith("tessaran-server: sign-in failed: token exchange: ") and "(timeout)" in line, line


def test_chromium_signs_in_over_tls(provider, serve, tmp_path):
    if CHROMIUM is None:
        pytest.skip("chromium is not installed (Debian package chromium; scripts/install-deps adds it)")
    cert, key = provider.ca.leaf("site", kind="ec", sans=("localhost",))
    server = serve(provider, tls=(cert, key))
    provider_cert = provider.ca.path("provider.pem")
    pins = ",".join([spki_pin(cert), spki_pin(provider_cert)])
    p = subprocess.run([CHROMIUM, "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                        "--disable-background-networking", "--disable-component-update", "--disable-sync",
                        f"--user-data-dir={tmp_path / 'profile'}", f"--ignore-certificate-errors-spki-list={pins}",
                        "--virtual-time-budget=10000", "--dump-dom",
                        server.base + "/auth/google/start?return_to=%2Fdocs.html"],
                       capture_output=True, text=True, timeout=90)
    assert p.returncode == 0, p.stderr[-2000:]
    assert "the private docs" in p.stdout, p.stdout
    out, _ = server.stop()
    assert "tessaran-server: sign-in for ann@example.test" in out
