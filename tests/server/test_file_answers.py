"""File answers end to end: an app answer naming a file with
x-tessaran-file is served by the static-file service (ranges, conditional
requests, its own validators) with the app's other headers on top, and
only a regular file inside the app's directory is ever served."""
import os
import re
import subprocess

import pytest
import requests

from conftest import BIN, did_not_start, free_port, wait_until_listening

APP = '''
from tessaran_server import App, Response

app = App()


@app.get("/file")
def file(request):
    headers = [("x-tessaran-file", request.arg("name", "")), ("x-extra", "1"), ("x-extra", "2"),
               ("etag", '"from-app"'), ("content-length", "1")]
    if request.arg("type"):
        headers.append(("content-type", request.arg("type")))
    return Response(b"app body", 201, headers)
'''


@pytest.fixture
def app_server(tmp_path):
    root = tmp_path / "app"
    (root / "files" / "sub").mkdir(parents=True)
    (root / "app.py").write_text(APP)
    (root / "files" / "data.bin").write_bytes(bytes(range(256)) * 400)
    (root / "files" / "report.pdf").write_bytes(b"%PDF-1.4 tiny")
    (root / "files" / ".env").write_text("A=1")
    (tmp_path / "secret.txt").write_text("TOP-SECRET")
    (root / "files" / "leak.txt").symlink_to(tmp_path / "secret.txt")
    port = free_port()
    env = {k: v for k, v in os.environ.items() if not k.startswith("TESSARAN_SERVER_")}
    proc = subprocess.Popen([BIN, str(root / "app.py"), "--addr", f"127.0.0.1:{port}", "--workers", "1"],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env, cwd=str(root))
    if not wait_until_listening(proc, port, 20):
        raise did_not_start(proc)
    yield f"http://127.0.0.1:{port}", root, tmp_path
    proc.send_signal(2)
    proc.communicate(timeout=30)


def test_file_answer_with_app_headers(app_server):
    base, root, _ = app_server
    data = (root / "files" / "data.bin").read_bytes()
    r = requests.get(base + "/file", params={"name": "files/data.bin", "type": "text/csv"}, timeout=10)
    assert r.status_code == 200
    assert r.content == data
    assert r.headers["content-type"] == "text/csv"
    assert r.headers["x-extra"] == "2"
    assert r.headers["etag"] != '"from-app"' and r.headers["content-length"] == str(len(data))
    assert "x-tessaran-file" not in r.headers
    # Absolute paths inside the app's directory serve too.
    r = requests.get(base + "/file", params={"name": str(root / "files" / "report.pdf"),
                                             "type": "application/octet-stream"}, timeout=10)
    assert r.headers["content-type"] == "application/pdf"
    r = requests.get(base + "/file", params={"name": "files/.env"}, timeout=10)
    assert r.headers["content-type"] == "application/octet-stream"


def test_ranges_and_conditional_requests(app_server):
    base, root, _ = app_server
    url = base + "/file?name=files/data.bin"
    out = subprocess.run(["curl", "-sS", "-r", "0-9", "-o", "-", "-w", "\\n%{http_code}", url],
                         capture_output=True, check=True)
    body, code = out.stdout.rsplit(b"\n", 1)
    assert code == b"206" and body == bytes(range(10))
    etag = requests.get(url, timeout=10).headers["etag"]
    r = requests.get(url, headers={"if-none-match": etag}, timeout=10)
    assert r.status_code == 304
    r = requests.get(url, headers={"if-match": '"other"'}, timeout=10)
    assert r.status_code == 412
    r = requests.head(url, timeout=10)
    assert r.status_code == 200 and r.headers["content-length"] == str(256 * 400) and r.content == b""


@pytest.mark.parametrize("name,status", [
    ("files/missing.bin", 404),
    ("", 404),
    ("files/leak.txt", 500),   # a link that leads out of the app's directory
    ("../secret.txt", 500),
    ("/etc/passwd", 500),
    ("files/sub", 500),        # a directory
    ("/dev/zero", 500),
])
def test_only_regular_files_inside_the_app(app_server, name, status):
    base, _, _ = app_server
    r = requests.get(base + "/file", params={"name": name}, timeout=10)
    assert r.status_code == status
    assert b"TOP-SECRET" not in r.content and b"root:" not in r.content
    if status == 404:
        assert r.json() == {"detail": "not found"}
        assert "x-extra" not in r.headers
    else:
        # The failure answer names its fault id in the header and the body.
        fault = r.headers["x-fault-id"]
        assert re.fullmatch(r"[0-9a-f]{1,10}-[0-9a-f]+", fault), fault
        assert r.json() == {"detail": "internal error", "id": fault}
