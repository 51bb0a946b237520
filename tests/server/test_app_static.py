"""Unrouted GET and HEAD requests of an app: files from its static
directory, never from outside it (the directory road's traversal table),
with the CORS pairs the app gives for an Origin."""
import os
import subprocess

import pytest
import requests

from conftest import BIN, did_not_start, free_port, wait_until_listening
from test_traversal import ATTEMPTS, DOT_SEGMENT, NOT_FOUND, NOT_TEXT, raw_get, status_and_body

APP = '''
from tessaran_server import App

app = App(static="site")


def cors(origin):
    print("cors asked for " + origin)
    return [("Access-Control-Allow-Origin", origin), ("x-bad", "a\\nb"), ("lonely",)]


app.cors_headers = cors


@app.post("/only-post")
def only_post(request):
    return "posted"
'''


@pytest.fixture
def app_site(tmp_path):
    root = tmp_path / "app"
    site = root / "site"
    (site / "sub").mkdir(parents=True)
    (root / "app.py").write_text(APP)
    (site / "hello.txt").write_text("hello, world\n")
    (site / "sub" / "index.html").write_text("<p>sub</p>")
    (tmp_path / "secret.txt").write_text("TOP-SECRET")
    (root / "secret.txt").write_text("TOP-SECRET")
    (site / "leak.txt").symlink_to(tmp_path / "secret.txt")
    (site / "out").symlink_to(tmp_path)
    port = free_port()
    env = {k: v for k, v in os.environ.items() if not k.startswith("TESSARAN_SERVER_")}
    proc = subprocess.Popen([BIN, str(root / "app.py"), "--addr", f"127.0.0.1:{port}", "--workers", "1"],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
    if not wait_until_listening(proc, port, 20):
        raise did_not_start(proc)
    def stop():
        if proc.poll() is None:
            proc.send_signal(2)
        out, _ = proc.communicate(timeout=30)
        return out.decode()

    yield {"port": port, "base": f"http://127.0.0.1:{port}", "stop": stop, "site": site}
    if proc.poll() is None:
        stop()


def test_traversal_from_the_app_static_directory(app_site):
    for target, dot_segment in ATTEMPTS:
        answer = raw_get(app_site["port"], target)
        assert b"TOP-SECRET" not in answer and b"root:" not in answer, target
        want = NOT_TEXT if dot_segment is None else DOT_SEGMENT if dot_segment else NOT_FOUND
        assert status_and_body(answer) == want, (target, answer[:200])
    r = requests.get(app_site["base"] + "/hello.txt", timeout=10)
    assert (r.status_code, r.text) == (200, "hello, world\n")
    assert requests.get(app_site["base"] + "/sub/", timeout=10).text == "<p>sub</p>"


def test_cors_pairs_for_an_origin(app_site):
    base = app_site["base"]
    r = requests.get(base + "/hello.txt", headers={"origin": "https://a.example"}, timeout=10)
    assert r.status_code == 200
    assert r.headers["access-control-allow-origin"] == "https://a.example"
    assert "x-bad" not in r.headers and "lonely" not in r.headers
    r = requests.head(base + "/hello.txt", headers={"origin": "https://h.example"}, timeout=10)
    assert r.headers["access-control-allow-origin"] == "https://h.example" and r.content == b""
    # No origin, a missing file, or an origin with a non-ASCII byte: the app is not asked.
    assert "access-control-allow-origin" not in requests.get(base + "/hello.txt", timeout=10).headers
    assert requests.get(base + "/nope.txt", headers={"origin": "https://m.example"}, timeout=10).status_code == 404
    r = requests.get(base + "/hello.txt", headers={"origin": "https://\xe9.example".encode("latin-1")}, timeout=10)
    assert "access-control-allow-origin" not in r.headers


def test_a_path_that_other_methods_take_may_still_be_a_file(app_site):
    base = app_site["base"]
    r = requests.get(base + "/only-post", timeout=10)
    assert (r.status_code, r.headers["allow"], r.json()) == (405, "POST", {"detail": "method not allowed"})
    (app_site["site"] / "only-post").write_text("the form that posts\n")
    r = requests.get(base + "/only-post", timeout=10)
    assert (r.status_code, r.text) == (200, "the form that posts\n")
    assert requests.post(base + "/only-post", timeout=10).text == "posted"
    assert requests.delete(base + "/only-post", timeout=10).status_code == 405


def test_cors_not_asked_for_missing_files(app_site):
    base = app_site["base"]
    requests.get(base + "/nope.txt", headers={"origin": "https://m.example"}, timeout=10)
    requests.get(base + "/hello.txt", headers={"origin": "https://a.example"}, timeout=10)
    out = app_site["stop"]()
    assert "cors asked for https://a.example" in out
    assert "https://m.example" not in out


def test_pipelined_files_and_app_answers_keep_their_order(app_site):
    # Files are answered at once, the app's route later: on one connection,
    # sent in one go, each answer must still come in its request's place
    # (more of them than the driver goes on with nested before it yields).
    import socket
    one = (b"GET /hello.txt HTTP/1.1\r\nhost: x\r\n\r\n"
           b"POST /only-post HTTP/1.1\r\nhost: x\r\ncontent-length: 2\r\n\r\nab"
           b"GET /sub/ HTTP/1.1\r\nhost: x\r\n\r\n"
           b"GET /hello.txt HTTP/1.1\r\nhost: x\r\n\r\n")
    rounds = 12
    c = socket.create_connection(("127.0.0.1", app_site["port"]), timeout=20)
    c.sendall(one * rounds + b"GET /hello.txt HTTP/1.1\r\nhost: x\r\nconnection: close\r\n\r\n")
    f = c.makefile("rb")
    bodies = []
    while status := f.readline():
        assert status.startswith(b"HTTP/1.1 200 "), status
        length = None
        while (line := f.readline()) not in (b"\r\n", b""):
            name, _, value = line.partition(b":")
            if name.strip().lower() == b"content-length":
                length = int(value)
        bodies.append(f.read(length))
    c.close()
    assert bodies == [b"hello, world\n", b"posted", b"<p>sub</p>", b"hello, world\n"] * rounds + [b"hello, world\n"]
