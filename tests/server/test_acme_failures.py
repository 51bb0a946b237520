"""--tls against the scripted fake CA: each failure path's message and
its first back-off (the later steps of the back-off are driven by a clock in
the unit tests), the metrics counting it, and a good order through the same
CA, which fetches our challenge route and checks the key authorization it
computes on its own."""
import re
import subprocess
import urllib.request

import pytest

from acme_peers import free_port
from fake_acme_ca import FakeCa
from test_acme import AcmeServer

NAMES = "fake.tessaran.test,www.fake.tessaran.test"
TAIL = (" \u2014 check that port 80 is reachable from the internet and that "
        "fake.tessaran.test, www.fake.tessaran.test resolves here")


class Direct:
    """What AcmeServer wants of a CA, for the fake one."""

    def __init__(self, ca):
        self.directory = ca.directory
        self.acme_root = None


def run(tmp_path, scenario, wait_for, extra=()):
    side = free_port()
    ca = FakeCa(scenario, side)
    served = tmp_path / "app" / "site"
    served.mkdir(parents=True)
    (served / "index.html").write_text("fake")
    try:
        s = AcmeServer(served, Direct(ca), side, names=NAMES, extra=extra)
        try:
            s.wait_for(wait_for, timeout=30)
            metrics = None
            if extra:
                port = extra[1].rsplit(":", 1)[1]
                metrics = urllib.request.urlopen(f"http://127.0.0.1:{port}/metrics", timeout=10).read().decode()
        finally:
            out, err = s.stop()
    finally:
        ca.stop()
    assert not ca.errors, ca.errors
    return ca, out, err, metrics


@pytest.mark.parametrize("scenario,text", [
    ("no-http01", "the CA offered no Http01 challenge"),
    ("rate-limit", "new order: too many certificates already issued (rateLimited)"),
    ("finalize-error", "finalize: the CSR is refused (badCSR)"),
    # The CA finds nothing on the port it validates: the order turns
    # invalid, which shows at the finalize, not as a validation error.
    ("invalid", "finalize: the order is invalid, not ready (orderNotReady)"),
])
def test_failure_messages_and_back_off(tmp_path, scenario, text):
    ca, out, err, _ = run(tmp_path, scenario, "the order failed")
    line = next(l for l in err.splitlines() if "the order failed" in l)
    assert line.endswith("ERROR edge::host: tls: the order failed, trying again in 5 min: " + text + TAIL), line
    assert "serving the new certificate" not in err
    assert "a placeholder until the first certificate lands" in out
    if scenario == "no-http01":
        assert ca.fetched == []  # nothing was published or asked for


def test_metrics_count_the_failure(tmp_path):
    mport = free_port()
    _, _, err, metrics = run(tmp_path, "rate-limit", "the order failed", extra=("--metrics", f"127.0.0.1:{mport}"))
    assert 'tessaran_acme_orders_total{result="failed"} 1' in metrics, metrics
    assert 'tessaran_acme_orders_total{result="ok"} 0' in metrics
    assert "tessaran_acme_retry_seconds 300" in metrics


@pytest.mark.parametrize("scenario", ["ok", "bad-nonce"])
def test_good_order_through_the_fake_ca(tmp_path, scenario):
    ca, out, err, _ = run(tmp_path, scenario, "serving the new certificate")
    assert re.search(r"tls: serving the new certificate \((89|90) days left\)", err), err
    # It read our route for both names and found the key authorization it expected.
    assert len(ca.fetched) == 2
    assert all(body.startswith(token + ".") and len(body) == len(token) + 44 for token, body in ca.fetched)
    if scenario == "bad-nonce":
        assert ca.refused_nonce
    assert len(ca.accounts) == 1


def test_start_up_refusals(tmp_path):
    import os
    import socket
    from conftest import BIN
    served = tmp_path / "site"
    served.mkdir()
    (served / "index.html").write_text("x")
    env = {k: v for k, v in os.environ.items() if not k.startswith("TESSARAN_SERVER_")}

    def refused(*args):
        p = subprocess.run([BIN, "--serve", str(served), "--addr", f"127.0.0.1:{free_port()}", "--tls", "a.test",
                            "--acme-directory", "http://127.0.0.1:1/dir", *args],
                           capture_output=True, text=True, timeout=20, env=env)
        assert p.returncode == 2, p.stdout + p.stderr
        return p.stderr

    inside = served / "tls"
    assert (f"tessaran-server: --tls-dir {inside} is inside the served directory {served}: "
            "the private key would be downloadable. Put it outside.") in refused("--tls-dir", str(inside))
    assert not inside.exists()
    with socket.socket() as busy:
        busy.bind(("127.0.0.1", 0))
        busy.listen(1)
        port = busy.getsockname()[1]
        err = refused("--tls-dir", str(tmp_path / "tls"), "--http-addr", f"127.0.0.1:{port}")
        assert f"tessaran-server: --http-addr 127.0.0.1:{port}: " in err, err
