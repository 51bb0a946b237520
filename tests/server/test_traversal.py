"""No request path reaches anything outside the served directory."""
import socket
import subprocess

import pytest

# Raw request targets, sent as they are (no client-side normalisation), and
# whether the request check of an app's road refuses them as a path with a
# "." or ".." segment (after %2e, %2f, %5c and "\\" are read as what they
# stand for). That road answers those 400 and the rest 404; the road of
# --serve has no such check, and its file service finds nothing outside the
# directory, so there every one is 404. A path that is not UTF-8 once
# percent-decoded (NOT_TEXT) is refused 400 before either road looks at it.
ATTEMPTS = [
    ("/../secret.txt", True),
    ("/../../../../etc/passwd", True),
    ("/sub/../../secret.txt", True),
    ("/%2e%2e/secret.txt", True),
    ("/%2E%2E/secret.txt", True),
    ("/.%2e/secret.txt", True),
    ("/%2e%2e%2fsecret.txt", True),
    ("/sub%2f..%2f..%2fsecret.txt", True),
    ("/..%5csecret.txt", True),
    ("/..\\secret.txt", True),
    ("/out/site/../secret.txt", True),
    ("//../secret.txt", True),
    ("/./../secret.txt", True),
    ("/%252e%252e/secret.txt", False),  # a name with a percent sign, not a dot segment
    ("/%252e%252e%252fsecret.txt", False),
    ("/%c0%ae%c0%ae/secret.txt", None),  # an over-long UTF-8 ".." is not text at all
    ("/secret.txt%00.html", False),
    ("/hello.txt%00", False),
    ("/leak.txt", False),  # links that lead out
    ("/out/secret.txt", False),
    ("/etc/passwd", False),
]
DOT_SEGMENT = (400, b'{"detail": "a path with a . or .. segment"}')
NOT_FOUND = (404, b'{"detail": "not found"}')
NOT_TEXT = (400, b'{"detail": "a request target that is not UTF-8 text"}')


def raw_get(port, target):
    with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
        s.sendall(f"GET {target} HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n".encode())
        data = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                return data
            data += chunk


def status_and_body(answer):
    head, _, body = answer.partition(b"\r\n\r\n")
    return int(head.split(b" ", 2)[1]), body


@pytest.mark.parametrize("target,dot_segment", ATTEMPTS)
def test_traversal_attempt_finds_nothing(start, site, target, dot_segment):
    s = start(site)
    answer = raw_get(s.port, target)
    assert b"TOP-SECRET" not in answer
    assert b"root:" not in answer
    want = NOT_TEXT if dot_segment is None else (404, b"not found")
    assert status_and_body(answer) == want, answer[:200]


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
    for target, _ in ATTEMPTS:
        raw_get(s.port, target)
    r, body = s.get("/alias.txt")
    assert (r.status, body) == (200, b"hello, world\n")
