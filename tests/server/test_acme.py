"""--tls against Debian's pebble with real http-01 validation (pebble asks
pebble-challtestsrv for the names, which answers 127.0.0.1, and fetches the
challenge from our side listener): the placeholder first, then pebble's
certificate without dropping a connection opened before it, the files and
their modes, and the account reused after a restart."""
import json
import os
import re
import socket
import ssl
import stat
import subprocess
import threading
import time

import pytest
from cryptography import x509

from acme_peers import Gate, Pebble, free_port
from conftest import BIN, wait_until_listening

NAME = "acme.tessaran.test"
SERVED = "serving the new certificate"


class AcmeServer:
    """tessaran-server with --tls; its standard error is read as it comes."""

    def __init__(self, served, pebble, side_port, names=NAME, extra=()):
        self.port = free_port()
        env = {k: v for k, v in os.environ.items() if not k.startswith("TESSARAN_SERVER_")}
        env["NO_COLOR"] = "1"
        self.proc = subprocess.Popen(
            [BIN, "--serve", str(served), "--addr", f"127.0.0.1:{self.port}", "--workers", "2",
             "--tls", names, "--acme-directory", pebble.directory,
             *(("--acme-root", pebble.acme_root) if pebble.acme_root else ()),
             "--http-addr", f"127.0.0.1:{side_port}", *extra],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env, text=True)
        self.err_lines, self.out_lines = [], []
        self._readers = [threading.Thread(target=self._read, args=(self.proc.stderr, self.err_lines), daemon=True),
                         threading.Thread(target=self._read, args=(self.proc.stdout, self.out_lines), daemon=True)]
        for t in self._readers:
            t.start()
        if not wait_until_listening(self.proc, self.port, 10):
            self.stop()
            raise RuntimeError(f"server did not start: {self.out_lines} {self.err_lines}")

    @staticmethod
    def _read(stream, into):
        for line in stream:
            into.append(line.rstrip("\n"))

    def wait_for(self, text, timeout=30):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if any(text in line for line in self.err_lines):
                return
            time.sleep(0.05)
        raise AssertionError(f"{text!r} not seen in {timeout}s: {self.err_lines}")

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(2)
            try:
                self.proc.wait(timeout=15)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        for t in self._readers:
            t.join(timeout=5)
        return "\n".join(self.out_lines), "\n".join(self.err_lines)


def tls_conn(port):
    ctx = ssl.create_default_context()
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE
    ctx.set_alpn_protocols(["http/1.1"])
    raw = socket.create_connection(("127.0.0.1", port), timeout=10)
    return ctx.wrap_socket(raw, server_hostname=NAME)


def get_on(conn):
    """One keep-alive GET on an open TLS connection; gives the status line."""
    conn.sendall(f"GET / HTTP/1.1\r\nHost: {NAME}\r\n\r\n".encode())
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(65536)
        assert chunk, "the connection was closed"
        data += chunk
    head, _, rest = data.partition(b"\r\n\r\n")
    length = int(re.search(rb"(?i)content-length: *(\d+)", head).group(1))
    while len(rest) < length:
        rest += conn.recv(65536)
    return head.split(b"\r\n")[0].decode()


def issuer_of(port):
    p = subprocess.run(["openssl", "s_client", "-connect", f"127.0.0.1:{port}", "-servername", NAME],
                       input="", capture_output=True, text=True, timeout=20)
    m = re.search(r"issuer=(.*)", p.stdout)
    assert m, p.stdout + p.stderr
    return m.group(1).strip()


def issuer_name(der):
    return x509.load_der_x509_certificate(der).issuer.rfc4514_string()


def mode(path):
    return stat.S_IMODE(os.stat(path).st_mode)


@pytest.fixture
def peers(tmp_path):
    """pebble validating through a gate in front of our side listener; the
    gate stays open unless a test closes it first."""
    side = free_port()
    gate = Gate(side)
    pebble = Pebble(tmp_path / "pebble", gate.port)
    served = tmp_path / "app" / "site"
    served.mkdir(parents=True)
    (served / "index.html").write_text("<h1>acme</h1>")
    pebble.gate = gate
    yield pebble, served, side
    gate.open()
    gate.close()
    pebble.stop()


def test_pebble_certificate_lands_and_is_reused(peers):
    pebble, served, side = peers
    tls_dir = served.parent / ".tessaran_tls"
    s = AcmeServer(served, pebble, side)
    try:
        s.wait_for("tls: ordering a certificate for acme.tessaran.test (none yet)", timeout=10)
        # While pebble's validation waits at the gate: a connection on the placeholder.
        assert pebble.gate.held.wait(20)
        early = tls_conn(s.port)
        placeholder_issuer = issuer_name(early.getpeercert(binary_form=True))
        assert get_on(early) == "HTTP/1.1 200 OK"
        pebble.gate.open()
        s.wait_for(SERVED, timeout=30)
        assert get_on(early) == "HTTP/1.1 200 OK"  # the swap dropped nothing
        assert get_on(early) == "HTTP/1.1 200 OK"
        early.close()
        issuer = issuer_of(s.port)
        assert "Pebble Intermediate CA" in issuer, issuer
        assert placeholder_issuer == "CN=tessaran placeholder", placeholder_issuer
        # The chain verifies up to pebble's root for the name.
        root = served.parent / "pebble-root.pem"
        root.write_text(pebble.issuer_root())
        p = subprocess.run(["curl", "-sS", "--cacert", str(root), "--resolve", f"{NAME}:{s.port}:127.0.0.1",
                            "-o", "/dev/null", "-w", "%{http_code}", f"https://{NAME}:{s.port}/"],
                           capture_output=True, text=True, timeout=30)
        assert p.stdout == "200", p.stderr
    finally:
        out, err = s.stop()
    assert f"tls: {NAME} from {pebble.directory} \u2014 a placeholder until the first certificate lands" in out
    assert f"http on 127.0.0.1:{side}: the ACME challenge, and a redirect to https for the rest" in out
    assert re.search(r"INFO edge::host: tls: serving the new certificate \(\d+ days left\)", err), err
    # No key material in the output.
    assert "PRIVATE KEY" not in out + err and "key_pkcs8" not in out + err

    ca_dir = tls_dir / f"localhost_{pebble.port}"
    assert mode(tls_dir) == 0o700 and mode(ca_dir) == 0o700
    assert sorted(os.listdir(ca_dir)) == ["account.json", "cert.pem", "key.pem"]
    for f in ("account.json", "cert.pem", "key.pem"):
        assert mode(ca_dir / f) == 0o600, f
    record_text = (ca_dir / "account.json").read_text()
    record = json.loads(record_text)
    assert list(record) == ["id", "key_pkcs8", "directory"]
    assert record["directory"] == pebble.directory
    assert not record_text.endswith("\n") and " " not in record_text
    assert re.fullmatch(r"[A-Za-z0-9_-]+", record["key_pkcs8"])
    registrations = pebble.log_text().count("POST /sign-me-up")
    assert registrations == 1

    # A restart serves the stored certificate; a name added to --tls makes
    # it order again, with the stored account.
    s2 = AcmeServer(served, pebble, side, names=f"{NAME},www.tessaran.test")
    try:
        s2.wait_for("(it does not name www.tessaran.test)", timeout=10)
        s2.wait_for(SERVED, timeout=30)
    finally:
        out2, err2 = s2.stop()
    assert f"tls: {NAME}, www.tessaran.test from {pebble.directory}\n" in out2 + "\n", out2
    assert pebble.log_text().count("POST /sign-me-up") == 1  # no second registration
    assert (ca_dir / "account.json").read_text() == record_text


def test_side_listener_answers_only_during_the_order(peers):
    pebble, served, side = peers
    pebble.gate.open()
    s = AcmeServer(served, pebble, side)
    try:
        s.wait_for(SERVED, timeout=30)
        # The validation fetched the token from us; afterwards it is gone.
        tokens = re.findall(r"/\.well-known/acme-challenge/([A-Za-z0-9_-]+)", pebble.log_text())
        assert tokens
        import http.client
        c = http.client.HTTPConnection("127.0.0.1", side, timeout=10)
        c.request("GET", f"/.well-known/acme-challenge/{tokens[0]}")
        r = c.getresponse()
        r.read()
        assert r.status == 404
        c.request("GET", "/x?y=1", headers={"Host": "other.test"})
        r = c.getresponse()
        assert r.status == 308 and r.getheader("location") == f"https://{NAME}:{s.port}/x?y=1"
        c.close()
    finally:
        s.stop()
