"""HTTPS from PEM files: curl over HTTP/1.1 and HTTP/2, nghttp, the chain,
SNI, the handshake time-out, the side listener's redirect and challenge
route, and the start-up refusals and warnings."""
import hashlib
import os
import re
import socket
import ssl
import stat
import subprocess
import time

import pytest

from conftest import BIN, SITE, free_port
from tls_certs import CertAuthority


@pytest.fixture(scope="module")
def ca(tmp_path_factory):
    return CertAuthority(tmp_path_factory.mktemp("ca"))


@pytest.fixture(scope="module")
def ec_pair(ca):
    return ca.leaf("ec-leaf", "ec")


@pytest.fixture(scope="module")
def rsa_pair(ca):
    return ca.leaf("rsa-leaf", "rsa", sans=("localhost", "IP:127.0.0.1", "www.example.test"))


def tls_args(pair, *more):
    return ("--tls-cert", pair[0], "--tls-key", pair[1], *more)


def curl(ca, url, *args):
    p = subprocess.run(["curl", "-sS", "--cacert", ca.root, "-o", "/dev/null", "-w",
                        "%{http_version} %{http_code}", *args, url],
                       capture_output=True, text=True, timeout=30)
    assert p.returncode == 0, p.stderr
    return p.stdout


def refused(*args, served=SITE):
    env = {k: v for k, v in os.environ.items() if not k.startswith("TESSARAN_SERVER_")}
    p = subprocess.run([BIN, "--serve", str(served), "--addr", f"127.0.0.1:{free_port()}", *args],
                       capture_output=True, text=True, timeout=20, env=env)
    return p.returncode, p.stdout, p.stderr


def peer_cert(port, server_name):
    ctx = ssl.create_default_context()
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE
    with socket.create_connection(("127.0.0.1", port), timeout=10) as raw:
        with ctx.wrap_socket(raw, server_hostname=server_name) as s:
            return hashlib.sha256(s.getpeercert(binary_form=True)).hexdigest()


@pytest.mark.parametrize("kind", ["ec", "rsa"])
def test_curl_over_h2_and_http11(start, ca, ec_pair, rsa_pair, kind):
    pair = ec_pair if kind == "ec" else rsa_pair
    s = start(SITE, *tls_args(pair))
    for host in ("127.0.0.1", "localhost"):
        # Verified against the root alone, so the intermediate came in the chain.
        url = f"https://{host}:{s.port}/"
        resolve = ["--resolve", f"localhost:{s.port}:127.0.0.1"]
        assert curl(ca, url, *resolve) == "2 200"
        assert curl(ca, url, "--http1.1", *resolve) == "1.1 200"
    code, out, err = s.stop()
    assert code == 0, err
    assert f"files only on https://127.0.0.1:{s.port}" in out
    # 20 days from signing: 20 within the same second, else 19.
    assert re.search(f"\n  tls: {re.escape(pair[0])} \\((19|20) days left\\)\n", out), out
    assert "http on" not in out


def test_nghttp_and_alpn(start, ca, ec_pair):
    s = start(SITE, *tls_args(ec_pair))
    p = subprocess.run(["nghttp", "-v", f"https://127.0.0.1:{s.port}/css/site.css"],
                       capture_output=True, text=True, timeout=20)
    assert p.returncode == 0, p.stderr
    assert "The negotiated protocol: h2" in p.stdout
    assert ":status: 200" in p.stdout
    assert "strict-transport-security: max-age=63072000" in p.stdout  # only over TLS
    # ALPN: h2 preferred, http/1.1 on request, none when none is offered.
    for offer, want in ((["h2", "http/1.1"], "h2"), (["http/1.1"], "http/1.1"), (None, None)):
        ctx = ssl.create_default_context(cafile=ca.root)
        if offer:
            ctx.set_alpn_protocols(offer)
        with socket.create_connection(("127.0.0.1", s.port), timeout=10) as raw:
            with ctx.wrap_socket(raw, server_hostname="localhost") as t:
                assert t.selected_alpn_protocol() == want
                assert t.version() == "TLSv1.3"
                if want != "h2":
                    # No ALPN or http/1.1: the driver still tells HTTP/1 itself.
                    t.sendall(b"GET /healthz HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n")
                    assert t.recv(100).startswith(b"HTTP/1.1 200")
    # TLS 1.2 with ECDHE and an AEAD suite is spoken; TLS 1.1 is not.
    ctx = ssl.create_default_context(cafile=ca.root)
    ctx.maximum_version = ssl.TLSVersion.TLSv1_2
    with socket.create_connection(("127.0.0.1", s.port), timeout=10) as raw:
        with ctx.wrap_socket(raw, server_hostname="localhost") as t:
            name, version, _ = t.cipher()
            assert version == "TLSv1.2" and name.startswith("ECDHE-ECDSA-") and ("GCM" in name or "CHACHA" in name)
    p = subprocess.run(["openssl", "s_client", "-connect", f"127.0.0.1:{s.port}", "-tls1_1"],
                       input="", capture_output=True, text=True, timeout=20)
    assert p.returncode != 0


def test_sni_does_not_pick_another_certificate(start, rsa_pair):
    # Every server name, and none, is given the one configured certificate.
    s = start(SITE, *tls_args(rsa_pair))
    prints = {peer_cert(s.port, n) for n in ("localhost", "www.example.test", "other.test", None)}
    assert len(prints) == 1


def test_handshake_time_out_and_failures(start, ec_pair):
    s = start(SITE, *tls_args(ec_pair, "--header-timeout", "2s"))
    t0 = time.time()
    # Silent client: closed 10 s after the accept, not at the header time-out.
    with socket.create_connection(("127.0.0.1", s.port), timeout=30) as idle:
        assert idle.recv(10) == b""
    took = time.time() - t0
    assert 9 <= took < 14, took
    # Plain HTTP on the TLS port: the handshake fails and the socket closes.
    with socket.create_connection(("127.0.0.1", s.port), timeout=15) as plain:
        plain.sendall(b"GET / HTTP/1.1\r\nHost: x\r\n\r\n")
        data = plain.recv(1000)
        assert not data.startswith(b"HTTP/")
    # After the handshake, the header time-out applies as on plain TCP.
    ctx = ssl.create_default_context()
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE
    with socket.create_connection(("127.0.0.1", s.port), timeout=15) as raw:
        with ctx.wrap_socket(raw) as t:
            t0 = time.time()
            t.sendall(b"GET / HTTP/1.1\r\n")
            assert t.recv(10) == b""
            assert time.time() - t0 < 6
    # The server is still serving.
    assert peer_cert(s.port, "localhost")


def test_side_listener_redirects_and_answers_challenges(start, ca, ec_pair):
    http_port = free_port()
    s = start(SITE, *tls_args(ec_pair, "--http-addr", f"127.0.0.1:{http_port}", "--header-timeout", "1s"))

    def plain(*args):
        p = subprocess.run(["curl", "-sS", "-o", "/dev/null", "-w", "%{http_code} %{redirect_url}", *args],
                           capture_output=True, text=True, timeout=20)
        assert p.returncode == 0, p.stderr
        return p.stdout

    base = f"http://127.0.0.1:{http_port}"
    assert plain("-H", "Host: Ex.COM:8080", f"{base}/a?b=1") == f"308 https://ex.com:{s.port}/a?b=1"
    assert plain("-X", "POST", "-d", "x=1", "-H", "Host: Ex.COM", f"{base}/form") == \
        f"308 https://ex.com:{s.port}/form"
    assert plain("--http2-prior-knowledge", "-H", "Host: ex.com", f"{base}/h2") == f"308 https://ex.com:{s.port}/h2"
    # No token is stored with certificate files: the route answers 404.
    assert plain(f"{base}/.well-known/acme-challenge/abc") == "404 "
    # HTTP/1.0 without Host, and no names: 404.
    with socket.create_connection(("127.0.0.1", http_port), timeout=10) as c:
        c.sendall(b"GET / HTTP/1.0\r\n\r\n")
        assert c.recv(100).startswith(b"HTTP/1.0 404")
    # The followed redirect lands on the TLS listener.
    p = subprocess.run(["curl", "-sS", "-L", "--cacert", ca.root, "-o", "/dev/null", "-w", "%{http_code}",
                        "--resolve", f"localhost:{s.port}:127.0.0.1", f"http://localhost:{http_port}/"],
                       capture_output=True, text=True, timeout=20)
    assert p.stdout == "200", p.stderr
    # The side listener has the header time-out of the main one.
    with socket.create_connection(("127.0.0.1", http_port), timeout=10) as slow:
        t0 = time.time()
        slow.sendall(b"GET / HTTP/1.1\r\n")
        assert slow.recv(10) == b""
        assert time.time() - t0 < 4
    code, out, _ = s.stop()
    assert f"  http on 127.0.0.1:{http_port}: a redirect to https\n" in out


def test_refusals_at_start_up(ca, ec_pair, rsa_pair, tmp_path):
    expired = ca.leaf("expired", not_before="20200101000000Z", not_after="20200201000000Z")
    cases = [
        (("--tls-cert", ec_pair[0], "--tls-key", rsa_pair[1]),
         f"tessaran-server: --tls-cert {ec_pair[0]}: the key does not belong to the certificate: "),
        (tls_args(expired), f"tessaran-server: --tls-cert {expired[0]}: the certificate has expired\n"),
        (("--tls-cert", str(tmp_path / "none.pem"), "--tls-key", ec_pair[1]),
         f"tessaran-server: --tls-cert {tmp_path / 'none.pem'}: No such file or directory\n"),
        (("--tls-cert", ec_pair[0], "--tls-key", str(tmp_path / "none.key")),
         f"tessaran-server: --tls-key {tmp_path / 'none.key'}: No such file or directory\n"),
        (("--tls-cert", ec_pair[1], "--tls-key", ec_pair[1]),
         f"tessaran-server: --tls-cert {ec_pair[1]}: no certificate in the PEM\n"),
        (("--http-addr", "127.0.0.1:1"),
         "tessaran-server: --http-addr 127.0.0.1:1 redirects to https, and this server has no --tls\n"),
        (("--tls-cert", ec_pair[0]), "tessaran-server: --tls-cert and --tls-key go together\n"),
    ]
    for args, want in cases:
        code, out, err = refused(*args)
        assert code == 2, (args, err)
        assert err.startswith(want), (args, err)
        assert out == ""
    # A port already taken by another listener.
    with socket.socket() as busy:
        busy.bind(("127.0.0.1", 0))
        busy.listen()
        port = busy.getsockname()[1]
        code, _, err = refused(*tls_args(ec_pair, "--http-addr", f"127.0.0.1:{port}"))
        assert code == 2 and err.startswith(f"tessaran-server: --http-addr 127.0.0.1:{port}: "), err
    # A key inside the served directory would be handed out as a file.
    site = tmp_path / "site"
    site.mkdir()
    (site / "index.html").write_text("x")
    key = site / "key.pem"
    key.write_text(open(ec_pair[1]).read())
    code, _, err = refused(*tls_args((ec_pair[0], str(key))), served=site)
    assert code == 2 and "is inside the served directory" in err, err


def test_warnings_for_a_readable_key_and_a_future_certificate(start, ca, tmp_path):
    future = ca.leaf("future", not_before="20990101000000Z", not_after="20990301000000Z")
    key = tmp_path / "open.key"
    key.write_text(open(future[1]).read())
    os.chmod(key, 0o644)
    s = start(SITE, *tls_args((future[0], str(key))))
    assert peer_cert(s.port, "localhost")  # served all the same
    code, out, err = s.stop()
    assert code == 0
    assert err.count(f"--tls-key {key} is readable by other users") == 1, err
    assert f"--tls-cert {future[0]}: the certificate is not valid for" in err
    assert key.stat().st_mode & stat.S_IROTH  # left as it was
