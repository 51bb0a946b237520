"""No request path reaches anything outside the served directory."""
import socket
import subprocess

import pytest

# Raw request targets, sent as they are (no client-side normalisation).
ATTEMPTS = [
    "/../secret.txt",
    "/../../../../etc/passwd",
    "/sub/../../secret.txt",
    "/%2e%2e/secret.txt",
    "/%2E%2E/secret.txt",
    "/.%2e/secret.txt",
    "/%2e%2e%2fsecret.txt",
    "/sub%2f..%2f..%2fsecret.txt",
    "/..%5csecret.txt",
    "/..\\secret.txt",
    "/%252e%252e/secret.txt",
    "/%252e%252e%252fsecret.txt",
    "/secret.txt%00.html",
    "/hello.txt%00",
    "/leak.txt",
    "/out/secret.txt",
    "/out/site/../secret.txt",
    "//../secret.txt",
    "/%c0%ae%c0%ae/secret.txt",
    "/./../secret.txt",
    "/etc/passwd",
]


def raw_get(port, target):
    with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
        s.sendall(f"GET {target} HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n".encode())
        data = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                return data
            data += chunk


@pytest.mark.parametrize("target", ATTEMPTS)
def test_traversal_attempt_finds_nothing(start, site, target):
    s = start(site)
    answer = raw_get(s.port, target)
    status = answer.split(b"\r\n", 1)[0]
    assert b"TOP-SECRET" not in answer
    assert b"root:" not in answer
    assert status.split()[1] in (b"400", b"404"), status


def test_curl_path_as_is(start, site):
    s = start(site)
    for target in ["/../secret.txt", "/%2e%2e/secret.txt", "/leak.txt"]:
        p = subprocess.run(["curl", "-s", "--path-as-is", "-o", "-", "-w", "%{http_code}",
                            f"http://127.0.0.1:{s.port}{target}"],
                           capture_output=True, text=True, timeout=10)
        assert "TOP-SECRET" not in p.stdout
        assert p.stdout.endswith("404")


def test_links_inside_still_work_and_the_server_keeps_serving(start, site):
    (site / "alias.txt").symlink_to(site / "hello.txt")
    s = start(site)
    for target in ATTEMPTS:
        raw_get(s.port, target)
    r, body = s.get("/alias.txt")
    assert (r.status, body) == (200, b"hello, world\n")
