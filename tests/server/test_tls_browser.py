"""A real browser over TLS: headless Chromium trusts the test certificate by
its key's pin, loads a page with a stylesheet, a script and an image, and
its own network log shows every one of them sent on an HTTP/2 session; the
server's access log shows each answered."""
import base64
import hashlib
import json
import shutil
import subprocess

import pytest

from tls_certs import CertAuthority

CHROMIUM = shutil.which("chromium")


def spki_pin(cert_path):
    der = subprocess.run(["openssl", "x509", "-in", cert_path, "-pubkey", "-noout"], capture_output=True,
                         check=True).stdout
    spki = subprocess.run(["openssl", "pkey", "-pubin", "-outform", "der"], input=der, capture_output=True,
                          check=True).stdout
    return base64.b64encode(hashlib.sha256(spki).digest()).decode()


def h2_paths(net_log):
    log = json.loads(net_log.read_text())
    names = {v: k for k, v in log["constants"]["logEventTypes"].items()}
    paths = []
    for e in log["events"]:
        if names.get(e["type"]) == "HTTP2_SESSION_SEND_HEADERS":
            for h in e.get("params", {}).get("headers", []):
                if h.startswith(":path: "):
                    paths.append(h[len(":path: "):])
    return paths


def test_chromium_loads_page_and_assets_over_h2(start, tmp_path):
    if CHROMIUM is None:
        pytest.skip("chromium is not installed (Debian package chromium; scripts/install-deps adds it)")
    ca = CertAuthority(tmp_path / "ca")
    cert, key = ca.leaf("browser", "ec")
    site = tmp_path / "site"
    (site / "assets").mkdir(parents=True)
    (site / "index.html").write_text(
        '<!doctype html><html><head><link rel="stylesheet" href="/assets/site.css">'
        '<script src="/assets/app.js"></script></head>'
        '<body><p id="out">waiting</p><img src="/assets/dot.svg" alt=""></body></html>')
    (site / "assets" / "site.css").write_text("p { color: green; }\n")
    (site / "assets" / "app.js").write_text(
        "document.addEventListener('DOMContentLoaded', () => {"
        " document.getElementById('out').textContent = 'script ran over ' + location.protocol; });\n")
    (site / "assets" / "dot.svg").write_text(
        '<svg xmlns="http://www.w3.org/2000/svg" width="1" height="1"><rect width="1" height="1"/></svg>')
    s = start(site, "--tls-cert", cert, "--tls-key", key)
    net_log = tmp_path / "net.json"
    profile = tmp_path / "profile"
    p = subprocess.run([CHROMIUM, "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                        "--disable-background-networking", "--disable-component-update", "--disable-sync",
                        f"--user-data-dir={profile}", f"--ignore-certificate-errors-spki-list={spki_pin(cert)}",
                        f"--log-net-log={net_log}", "--virtual-time-budget=5000", "--dump-dom",
                        f"https://localhost:{s.port}/"],
                       capture_output=True, text=True, timeout=90)
    assert p.returncode == 0, p.stderr[-2000:]
    assert "script ran over https:" in p.stdout, p.stdout
    sent = h2_paths(net_log)
    for path in ("/", "/assets/site.css", "/assets/app.js", "/assets/dot.svg"):
        assert path in sent, sent
    code, out, _ = s.stop()
    assert code == 0
    for path in ("/", "/assets/site.css", "/assets/app.js", "/assets/dot.svg"):
        assert f"200 GET {path} " in out, out
