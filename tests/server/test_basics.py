"""Banner, built-in endpoints, files, ranges, conditional requests, HEAD."""
import json
import socket
import subprocess
import time

import pytest

import cuts
from conftest import SITE


def test_banner_and_stop(start):
    s = start(SITE, "--workers", "3")
    r, body = s.get("/healthz")
    assert r.status == 200
    status, out, err = s.stop()
    lines = out.splitlines()
    assert lines[0] == f"tessaran-server: files only on http://127.0.0.1:{s.port}, 3 worker(s)"
    assert lines[1] == f"  files from {SITE}"
    assert lines[-1] == "tessaran-server: stopped"
    assert "tessaran-server: draining (up to 10.0s for what is in flight)" in err
    assert status == 0


@pytest.mark.parametrize("method", ["GET", "POST", "DELETE"])
def test_healthz_any_method(start, method):
    s = start()
    r, body = s.get("/healthz", method=method)
    assert (r.status, body) == (200, b"ok")
    assert r.getheader("content-type") == "text/plain; charset=utf-8"


@pytest.mark.parametrize("path", ["/healthz/", "/HEALTHZ", "/missing.html"])
def test_other_paths_go_to_the_directory(start, path):
    s = start()
    r, body = s.get(path)
    assert (r.status, body) == (404, b"not found")
    assert r.getheader("content-type") == "text/plain; charset=utf-8"


@pytest.mark.parametrize("env,build", [({}, "unknown"), ({"BUILD_ID": 'b-7 "x"'}, 'b-7 "x"')])
def test_version(start, env, build):
    s = start(SITE, env=env)
    r, body = s.get("/version")
    assert r.getheader("content-type") == "application/json"
    assert json.loads(body) == {"server": "tessaran-server 0.19.0", "build": build}
    if not env:
        assert body == b'{"server":"tessaran-server 0.19.0","build":"unknown"}'


@pytest.mark.parametrize("name,ctype", [
    ("hello.txt", "text/plain; charset=utf-8"),
    ("data.json", "application/json"),
    ("style.css", "text/css; charset=utf-8"),
    ("logo.png", "image/png"),
    ("big.bin", "application/octet-stream"),
    ("a%20b.txt", "text/plain; charset=utf-8"),
])
def test_files_and_content_types(start, site, name, ctype):
    s = start(site)
    r, body = s.get("/" + name)
    assert r.status == 200
    assert r.getheader("content-type") == ctype
    local = (site / name.replace("%20", " ")).read_bytes()
    assert body == local
    assert int(r.getheader("content-length")) == len(local)
    assert r.getheader("x-content-type-options") == "nosniff"
    assert r.getheader("etag") and r.getheader("last-modified")


def test_index_and_directory_redirect(start, site):
    s = start(site)
    r, body = s.get("/")
    assert (r.status, body) == (200, b"<h1>home</h1>")
    r, _ = s.get("/sub?q=1")
    assert r.status == 307 and r.getheader("location") == "/sub/?q=1"
    r, body = s.get("/sub/")
    assert body == b"<p>sub</p>"


def test_ranges(start, site):
    s = start(site)
    r, body = s.get("/hello.txt", headers={"Range": "bytes=7-11"})
    assert (r.status, body) == (206, b"world")
    assert r.getheader("content-range") == "bytes 7-11/13"
    r, body = s.get("/hello.txt", headers={"Range": "bytes=-6"})
    assert (r.status, body) == (206, b"world\n")
    r, body = s.get("/hello.txt", headers={"Range": "bytes=13-"})
    assert r.status == 416 and r.getheader("content-range") == "bytes */13"
    data = (site / "big.bin").read_bytes()
    r, body = s.get("/big.bin", headers={"Range": "bytes=100000-899999"})
    assert r.status == 206 and body == data[100000:900000]


def test_conditional_requests(start, site):
    s = start(site)
    r, _ = s.get("/hello.txt")
    etag, modified = r.getheader("etag"), r.getheader("last-modified")
    r, body = s.get("/hello.txt", headers={"If-None-Match": etag})
    assert (r.status, body) == (304, b"")
    assert r.getheader("etag") == etag
    r, body = s.get("/hello.txt", headers={"If-None-Match": '"other"'})
    assert r.status == 200
    r, body = s.get("/hello.txt", headers={"If-Modified-Since": modified})
    assert r.status == 304
    r, body = s.get("/hello.txt", headers={"If-Modified-Since": "Sun, 06 Nov 1994 08:49:37 GMT"})
    assert r.status == 200 and body == b"hello, world\n"


def test_head_and_other_methods(start, site):
    s = start(site)
    r, body = s.get("/big.bin", method="HEAD")
    assert r.status == 200 and body == b""
    assert int(r.getheader("content-length")) == 1 << 20
    r, body = s.get("/hello.txt", method="PUT", body=b"x")
    assert r.status == 405 and r.getheader("allow") == "GET,HEAD"


def test_curl_keep_alive_reuses_the_connection(start, site):
    s = start(site)
    url = f"http://127.0.0.1:{s.port}"
    p = subprocess.run(["curl", "-sv", f"{url}/hello.txt", f"{url}/data.json"],
                       capture_output=True, text=True, timeout=20)
    assert p.stdout == "hello, world\n" + '{"a": 1}'
    assert "Re-using existing connection" in p.stderr


def read_answers(sock, n):
    """n answers with a content-length, read whole; their bodies."""
    got, bodies = b"", []
    while len(bodies) < n:
        while b"\r\n\r\n" not in got:
            data = sock.recv(65536)
            assert data, f"the stream ended after {len(bodies)} of {n} answers"
            got += data
        head, _, got = got.partition(b"\r\n\r\n")
        assert head.startswith(b"HTTP/1.1 200 "), head
        length = int(head.lower().split(b"content-length: ")[1].split(b"\r\n")[0])
        while len(got) < length:
            data = sock.recv(65536)
            assert data, "the stream ended inside an answer"
            got += data
        bodies.append(got[:length])
        got = got[length:]
    assert got == b""
    return bodies


@pytest.mark.parametrize("how,count,pad", cuts.KEEP_ALIVE_CASES)
def test_keep_alive_requests_in_pieces_and_bursts(start, site, how, count, pad):
    s = start(site, "--workers", "1")
    c = socket.create_connection(("127.0.0.1", s.port), timeout=10)
    # The first request makes the connection an HTTP/1 one; the cut ones
    # come to a connection that waits idle.
    c.sendall(cuts.requests(1, "/hello.txt"))
    assert read_answers(c, 1) == [b"hello, world\n"]
    cuts.send_cut(c, cuts.requests(count, "/hello.txt", pad), how)
    assert read_answers(c, count) == [b"hello, world\n"] * count
    # A request after a quiet spell, when the socket was long found empty.
    time.sleep(0.3)
    c.sendall(cuts.requests(1, "/data.json"))
    assert read_answers(c, 1) == [b'{"a": 1}']
    c.close()


def test_security_headers_off_and_csp(start, site):
    s = start(site, "--security-headers", "off")
    r, _ = s.get("/hello.txt")
    assert r.getheader("x-frame-options") is None
    assert r.getheader("content-security-policy") is None
    t = start(site, "--csp", "default-src 'self'")
    r, _ = t.get("/hello.txt")
    assert r.getheader("content-security-policy") == "default-src 'self'"


def test_start_up_refusals(tmp_path):
    from conftest import BIN
    (tmp_path / "empty").mkdir()
    (tmp_path / "file.txt").write_text("x")
    for target, message in [
        (tmp_path / "empty", f"tessaran-server: --serve {tmp_path / 'empty'}: the directory is empty"),
        (tmp_path / "file.txt", "not a directory"),
    ]:
        p = subprocess.run([BIN, "--serve", str(target), "--addr", "127.0.0.1:0"],
                           capture_output=True, text=True, timeout=10)
        assert p.returncode == 2
        assert message in p.stderr
