"""Start-up options end to end: ports past 16 bits, the metrics listener's
refusal body (the banner's CPython suffix is a unit test while the
CPython runtime is refused at start-up)."""
import http.client
import subprocess

import pytest

from conftest import BIN, SITE, free_port


@pytest.mark.parametrize("flag,port", [
    ("--addr", "99999"), ("--addr", "65536"), ("--addr", "0065536"), ("--metrics", "99999"),
    ("--metrics", "70000"),
])
def test_ports_above_65535_are_refused(flag, port):
    addr = f"127.0.0.1:{port}"
    args = ["--addr", addr] if flag == "--addr" else ["--addr", "127.0.0.1:0", "--metrics", addr]
    p = subprocess.run([BIN, "--serve", SITE, *args], capture_output=True, text=True, timeout=10)
    where = addr if flag == "--addr" else f"--metrics {addr}"
    assert p.returncode == 2
    assert p.stderr == f"tessaran-server: {where}: port {port} is out of range (0 to 65535)\n"
    assert p.stdout == ""


def test_metrics_listener_refuses_other_paths_with_the_error_answer(start):
    mport = free_port()
    s = start(SITE, "--metrics", f"127.0.0.1:{mport}")
    c = http.client.HTTPConnection("127.0.0.1", mport, timeout=10)
    c.request("GET", "/nothing")
    r = c.getresponse()
    body = r.read()
    c.close()
    assert r.status == 404
    assert r.getheader("content-type") == "application/json"
    assert body == b'{"detail": "this listener answers /metrics and nothing else"}'
    _, out, _ = s.stop()
    assert f"  metrics on http://127.0.0.1:{mport}/metrics" in out.splitlines()

