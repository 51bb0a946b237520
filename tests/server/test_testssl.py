"""testssl.sh against the TLS listener (RSA certificate): protocols, cipher
categories, forward secrecy and the known vulnerabilities. Its text summary
goes to the test's output."""
import json
import shutil
import subprocess
import sys

import pytest

from conftest import SITE
from tls_certs import CertAuthority

TESTSSL = shutil.which("testssl") or shutil.which("testssl.sh")


def test_testssl_finds_nothing_weak(start, tmp_path):
    if TESTSSL is None:
        pytest.skip("testssl.sh is not installed (Debian package testssl.sh; scripts/install-deps adds it)")
    ca = CertAuthority(tmp_path / "ca")
    cert, key = ca.leaf("rsa-leaf", "rsa")
    s = start(SITE, "--tls-cert", cert, "--tls-key", key)
    report = tmp_path / "testssl.json"
    p = subprocess.run([TESTSSL, "--quiet", "--color", "0", "--warnings", "off", "--fast", "-p", "-s", "-f", "-U",
                        "--jsonfile", str(report), f"127.0.0.1:{s.port}"],
                       capture_output=True, text=True, timeout=240)
    sys.__stdout__.write("\n" + p.stdout + "\n")
    sys.__stdout__.flush()
    findings = json.loads(report.read_text())
    by_id = {f["id"]: f for f in findings}
    for proto in ("SSLv2", "SSLv3", "TLS1", "TLS1_1"):
        assert by_id[proto]["finding"].startswith("not offered"), by_id[proto]
    for proto in ("TLS1_2", "TLS1_3"):
        assert by_id[proto]["finding"].startswith("offered"), by_id[proto]
    # The warnings that remain are about the local openssl (no RC4, no GOST).
    bad = [f for f in findings if f["severity"] not in ("OK", "INFO")
           and not (f["severity"] == "WARN" and "local" in f["finding"].lower() + f["id"])
           and f["id"] != "engine_problem"]
    assert bad == [], bad
    for weak in ("cipherlist_NULL", "cipherlist_aNULL", "cipherlist_EXPORT", "cipherlist_LOW",
                 "cipherlist_3DES_IDEA", "cipherlist_AVERAGE"):
        assert by_id[weak]["severity"] == "OK" or by_id[weak]["finding"] == "not offered", by_id[weak]
    assert by_id["cipherlist_STRONG"]["finding"].startswith("offered")
    for vuln in ("heartbleed", "CCS", "ticketbleed", "ROBOT", "secure_client_renego", "CRIME_TLS", "POODLE_SSL",
                 "fallback_SCSV", "SWEET32", "FREAK", "DROWN", "LOGJAM", "BEAST", "LUCKY13"):
        assert vuln in by_id, vuln
        assert by_id[vuln]["severity"] in ("OK", "INFO"), by_id[vuln]
