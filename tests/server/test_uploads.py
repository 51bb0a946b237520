"""Request bodies and multipart uploads end to end: curl and requests post
forms with files; the app sees them, saves them byte for byte, and nothing
stays in the spool directory after the request, however it ended."""
import json
import os
import socket
import ssl
import subprocess
import time

import pytest
import requests

from conftest import BIN, did_not_start, free_port, wait_until_listening

HERE = os.path.dirname(os.path.abspath(__file__))
APP = os.path.join(HERE, "apps", "uploads.py")


class UploadServer:
    def __init__(self, tmp, *args):
        self.port = free_port()
        self.tmp = tmp
        env = {k: v for k, v in os.environ.items() if not k.startswith("TESSARAN_SERVER_")}
        env["TMPDIR"] = str(tmp)
        self.proc = subprocess.Popen([BIN, APP, "--addr", f"127.0.0.1:{self.port}", "--workers", "2", *args],
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
        self.base = f"http://127.0.0.1:{self.port}"
        if not wait_until_listening(self.proc, self.port, 20):
            raise did_not_start(self.proc)

    @property
    def spool(self):
        return os.path.join(self.tmp, f"tessaran-upload-{self.proc.pid}")

    def spooled(self):
        return os.listdir(self.spool) if os.path.isdir(self.spool) else []

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(2)
            try:
                self.proc.communicate(timeout=30)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.communicate()


@pytest.fixture
def server(tmp_path):
    made = []

    def make(*args):
        s = UploadServer(tmp_path, *args)
        made.append(s)
        return s

    yield make
    for s in made:
        s.stop()


def test_curl_file_is_saved_byte_for_byte(server, tmp_path):
    s = server()
    src = tmp_path / "photo.bin"
    src.write_bytes(os.urandom(40000) + b"\r\n--boundary-ish\r\n" + bytes(range(256)))
    dest = tmp_path / "out" / "saved.bin"
    out = subprocess.run(["curl", "-sS", "-F", f"f=@{src};filename=../../etc/évil name.bin",
                          "-F", f"to={dest}", s.base + "/save"], capture_output=True, check=True)
    got = json.loads(out.stdout)
    assert got["saved"] == src.stat().st_size == got["size"]
    assert got["safe_name"] == "_vil_name.bin"
    assert subprocess.run(["cmp", str(src), str(dest)]).returncode == 0
    assert s.spooled() == []


def test_several_files_and_fields(server):
    s = server()
    files = [("f", ("a.txt", b"first", "text/plain")), ("f", ("b.bin", b"\0\1\2")),
             ("g", ("c", b"", "application/x-c"))]
    r = requests.post(s.base + "/show", files=files, data={"t": "caf\u00e9", "u": ["1", "2"]}, timeout=10)
    assert r.status_code == 200, r.text
    got = r.json()
    assert got["form"] == {"t": "caf\u00e9", "u": ["1", "2"]}
    assert got["body"] == 0
    f = got["files"]
    assert [x["filename"] for x in f["f"]] == ["a.txt", "b.bin"]
    assert [x["size"] for x in f["f"]] == [5, 3]
    assert f["f"][0]["content_type"] == "text/plain"
    assert f["f"][1]["content_type"] == "application/octet-stream"
    assert f["g"]["content_type"] == "application/x-c" and f["g"]["size"] == 0
    assert s.spooled() == []


def test_upload_is_gone_after_its_request(server):
    s = server("--workers", "1")
    r = requests.post(s.base + "/keep", files={"f": ("k", b"kept bytes")}, timeout=10)
    assert r.json() == {"read": 10}
    r = requests.get(s.base + "/stale", timeout=10)
    assert r.json()["error"] == "this upload is no longer available: it belongs to the request that carried it"
    assert s.spooled() == []


def multipart(parts, boundary="B"):
    body = b""
    for head, data in parts:
        body += b"--" + boundary.encode() + b"\r\n" + head + b"\r\n\r\n" + data + b"\r\n"
    return body


@pytest.mark.parametrize("body,status,message", [
    (multipart([(b'Content-Disposition: form-data; name="f"; filename="x"', b"abc")]) + b"--B\r\n"
     b'Content-Disposition: form-data; name="g"; filename="y"\r\n\r\nhalf a fi', 400,
     "the multipart body ended early: the body ended inside a part"),
    (multipart([(b'Content-Disposition: form-data; name="f"; filename="x"', b"abc")]) + b"--Bxx", 400,
     "the multipart body is malformed: a boundary is not followed by a line break"),
    (multipart([(b'Content-Disposition: form-data; name="p"', b"v")] * 1001) + b"--B--", 413,
     "the multipart body is malformed: more than 1000 parts"),
    (multipart([(b'Content-Disposition: form-data; name="p"', b"v")] * 1000) + b"--B--", 200, None),
])
def test_broken_and_large_forms(server, body, status, message):
    s = server()
    r = requests.post(s.base + "/show", data=body, headers={"content-type": "multipart/form-data; boundary=B"},
                      timeout=10)
    assert r.status_code == status, r.text
    if message:
        assert r.json() == {"detail": message}
    else:
        assert len(r.json()["form"]["p"]) == 1000
    assert s.spooled() == []


def test_quoted_boundary_mixed_case_type(server):
    s = server()
    body = multipart([(b'Content-Disposition: form-data; name="a"', b"1")], "x y") + b"--x y--"
    r = requests.post(s.base + "/show", data=body, headers={"content-type": 'Multipart/Form-Data; boundary="x y"'},
                      timeout=10)
    assert r.json()["form"] == {"a": "1"}


def test_large_file_streams_to_disk(server, tmp_path):
    s = server("--upload-limit", str(64 << 20))
    src = tmp_path / "big.bin"
    with open(src, "wb") as f:
        for _ in range(24):
            f.write(os.urandom(1 << 20))
    dest = tmp_path / "big-saved.bin"
    out = subprocess.run(["curl", "-sS", "-F", f"f=@{src}", "-F", f"to={dest}", s.base + "/save"],
                         capture_output=True, check=True)
    assert json.loads(out.stdout)["saved"] == 24 << 20
    assert subprocess.run(["cmp", str(src), str(dest)]).returncode == 0
    # The same as a chunked body.
    dest2 = tmp_path / "big-chunked.bin"
    out = subprocess.run(["curl", "-sS", "-H", "transfer-encoding: chunked", "-F", f"f=@{src}",
                          "-F", f"to={dest2}", s.base + "/save"], capture_output=True, check=True)
    assert json.loads(out.stdout)["saved"] == 24 << 20
    # And over HTTP/2.
    dest3 = tmp_path / "big-h2.bin"
    out = subprocess.run(["curl", "-sS", "--http2-prior-knowledge", "-F", f"f=@{src}",
                          "-F", f"to={dest3}", s.base + "/save"], capture_output=True, check=True)
    assert json.loads(out.stdout)["saved"] == 24 << 20
    assert subprocess.run(["cmp", str(src), str(dest3)]).returncode == 0
    assert s.spooled() == []


def test_upload_limit(server):
    s = server("--upload-limit", "200000")
    files = {"f": ("a", b"a" * 150000), "g": ("b", b"b" * 60000)}
    r = requests.post(s.base + "/show", files=files, timeout=10)
    assert r.status_code == 413
    assert r.json() == {"detail": "the upload is larger than 200000 bytes"}
    assert s.spooled() == []


def raw_request(port, head, body_parts, pause=0.0, read=True):
    sock = socket.create_connection(("127.0.0.1", port), timeout=20)
    sock.sendall(head)
    for i, part in enumerate(body_parts):
        if i and pause:
            time.sleep(pause)
        sock.sendall(part)
    data = b""
    if read:
        while True:
            try:
                got = sock.recv(65536)
            except (ConnectionResetError, TimeoutError):
                break
            if not got:
                break
            data += got
    sock.close()
    return data


def h1_body(port, size, chunked):
    """Status and JSON body of a POST of size bytes, sent whole or in chunks."""
    body = b"x" * size
    if chunked:
        head = b"POST /plain HTTP/1.1\r\nhost: x\r\ntransfer-encoding: chunked\r\nconnection: close\r\n\r\n"
        parts = [b"%x\r\n" % len(body[i:i + 70000]) + body[i:i + 70000] + b"\r\n" for i in range(0, size, 70000)]
        parts.append(b"0\r\n\r\n")
    else:
        head = b"POST /plain HTTP/1.1\r\nhost: x\r\ncontent-length: %d\r\nconnection: close\r\n\r\n" % size
        parts = [body]
    data = raw_request(port, head, parts)
    head, _, answer = data.partition(b"\r\n\r\n")
    if b"transfer-encoding: chunked" in head.lower():
        answer = dechunk(answer)
    return int(head.split(b" ", 2)[1]), json.loads(answer)


def dechunk(data):
    out = b""
    while True:
        size, _, rest = data.partition(b"\r\n")
        n = int(size.split(b";")[0], 16)
        if n == 0:
            return out
        out, data = out + rest[:n], rest[n + 2:]


def h2_body(tmp_path, base, size):
    f = tmp_path / f"b{size}"
    f.write_bytes(b"q" * size)
    out = subprocess.run(["curl", "-sS", "--http2-prior-knowledge", "-o", "-", "-w", "\n%{http_code}",
                          "--data-binary", f"@{f}", base + "/plain"], capture_output=True)
    # A refused stream's unread request side is reset after the answer,
    # which curl reports (exit 92) after printing what it got.
    assert out.returncode in (0, 92), out
    body, code = out.stdout.rsplit(b"\n", 1)
    return int(code), json.loads(body)


def requests_body(base, size):
    r = requests.post(base + "/plain", data=b"x" * size, timeout=10)
    return r.status_code, r.json()


# The body limit holds at its boundary whichever way the body comes: a small
# buffered limit, and a large one whose body is read as it arrives, whole,
# chunked and over HTTP/2.
@pytest.mark.parametrize("limit,way", [
    (1000, "requests"),
    (200000, "content-length"),
    (200000, "chunked"),
    (200000, "h2"),
])
def test_body_limit_boundaries(server, tmp_path, limit, way):
    s = server("--body-limit", str(limit))
    for size in (limit, limit + 1):
        if way == "requests":
            got = requests_body(s.base, size)
        elif way == "h2":
            got = h2_body(tmp_path, s.base, size)
        else:
            got = h1_body(s.port, size, way == "chunked")
        if size == limit:
            assert got == (200, {"body": size}), (size, got)
        else:
            assert got == (413, {"detail": f"the body is larger than {limit} bytes"}), (size, got)


def test_body_timeout(server):
    s = server("--body-timeout", "1s")
    head = b"POST /plain HTTP/1.1\r\nhost: x\r\ncontent-length: 100000\r\n\r\n"
    t0 = time.time()
    data = raw_request(s.port, head, [b"y" * 70000])
    assert data.startswith(b"HTTP/1.1 408"), data[:200]
    assert b'"the body stopped arriving for 1s"' in data
    assert time.time() - t0 < 10
    # A multipart body that stalls inside a file: 408, its file deleted.
    body = multipart([(b'Content-Disposition: form-data; name="f"; filename="x"', b"z" * 80000)])
    head = (b"POST /show HTTP/1.1\r\nhost: x\r\ncontent-type: multipart/form-data; boundary=B\r\n"
            b"content-length: %d\r\n\r\n" % (len(body) + 100))
    data = raw_request(s.port, head, [body[:-10]])
    assert data.startswith(b"HTTP/1.1 408"), data[:200]
    assert b"the multipart body ended early: the request body stalled" in data
    assert s.spooled() == []


def drop_mid_upload(s, sock, size, sent):
    """Sends the first `sent` bytes of a file upload of `size` on sock, waits
    until its file part is being spooled, goes, and checks the spool empties."""
    body = multipart([(b'Content-Disposition: form-data; name="f"; filename="x"', b"z" * size)])
    head = (b"POST /show HTTP/1.1\r\nhost: x\r\ncontent-type: multipart/form-data; boundary=B\r\n"
            b"content-length: %d\r\n\r\n" % len(body))
    sock.sendall(head + body[:sent])
    deadline = time.time() + 10
    while not s.spooled() and time.time() < deadline:
        time.sleep(0.02)
    assert s.spooled(), "the upload never reached the spool directory"
    sock.close()
    deadline = time.time() + 5
    while s.spooled() and time.time() < deadline:
        time.sleep(0.05)
    assert s.spooled() == []


def test_client_gone_mid_upload_leaves_nothing(server):
    s = server()
    drop_mid_upload(s, socket.create_connection(("127.0.0.1", s.port), timeout=20), 300000, 200000)
    assert requests.post(s.base + "/show", files={"f": ("k", b"after")}, timeout=10).status_code == 200


def test_expect_continue_is_answered_before_the_body(server):
    s = server()
    for size in (1000, 200000):  # buffered and read as it arrives
        sock = socket.create_connection(("127.0.0.1", s.port), timeout=5)
        sock.sendall(b"POST /plain HTTP/1.1\r\nhost: x\r\nexpect: 100-continue\r\n"
                     b"content-length: %d\r\nconnection: close\r\n\r\n" % size)
        assert sock.recv(100) == b"HTTP/1.1 100 Continue\r\n\r\n"
        sock.sendall(b"e" * size)
        data = b""
        while True:
            got = sock.recv(65536)
            if not got:
                break
            data += got
        sock.close()
        assert data.startswith(b"HTTP/1.1 200") and data.endswith(b'{"body": %d}' % size), data[-100:]


def test_answer_after_a_streamed_body_gets_the_outer_layers(server, tmp_path):
    # The answer that waits for a body past the buffer gets the same
    # response headers as one to a small body, over HTTP/1 and HTTP/2.
    s = server("--compress", "--rate-limit", "100/min")
    big = tmp_path / "big"
    big.write_bytes(b"z" * 200000)
    for extra in ([], ["--http2-prior-knowledge"]):
        seen = []
        for data in (f"@{big}", "x"):
            out = subprocess.run(["curl", "-sS", *extra, "-D", "-", "-o", os.devnull, "-H", "accept-encoding: gzip",
                                  "--data-binary", data, s.base + "/plain"], capture_output=True, check=True)
            lines = out.stdout.decode().split("\r\n")
            names = {l.split(":", 1)[0].lower() for l in lines[1:] if ":" in l}
            assert lines[0].split()[1] == "200", out
            seen.append(names - {"content-length", "date"})
        assert seen[0] == seen[1]
        assert {"x-content-type-options", "x-frame-options", "x-request-id"} <= seen[0]


def json_answers(sock, count):
    # The next count pipelined answers, each a 200, as their JSON bodies.
    f = sock.makefile("rb")
    answers = []
    for _ in range(count):
        status = f.readline()
        length = None
        while (line := f.readline()) not in (b"\r\n", b""):
            name, _, value = line.partition(b":")
            if name.strip().lower() == b"content-length":
                length = int(value)
        answer = f.read(length)
        assert status.startswith(b"HTTP/1.1 200"), (status, answer)
        answers.append(json.loads(answer))
    return answers


def body_sizes_answered(sock, sizes):
    # Each pipelined answer in turn: a 200 whose JSON gives the body's size.
    assert json_answers(sock, len(sizes)) == [{"body": n} for n in sizes]


def test_requests_pipelined_after_streamed_bodies(server):
    # Bodies past the buffer are read as they arrive, in large reads that
    # also take in whatever the client sent after them: each following
    # request must still start exactly where its body ended.
    s = server()
    sizes = [300000, 70000, 5, 250000, 0]
    wire = b"".join(b"POST /plain HTTP/1.1\r\nhost: x\r\ncontent-length: %d\r\n\r\n" % n + bytes([97 + i]) * n
                    for i, n in enumerate(sizes))
    sock = socket.create_connection(("127.0.0.1", s.port), timeout=20)
    sock.sendall(wire)
    body_sizes_answered(sock, sizes)
    sock.close()


def test_small_chunks_in_one_burst_across_reads(server):
    # Thousands of small chunks sent at once fill each read of the body to
    # the end of its room (which grows for such a sender), so chunk heads
    # and their data are cut across reads at every offset; the body and the
    # request pipelined after it must still come out whole.
    s = server()
    sizes = [1 + (i * 37) % 251 for i in range(6000)]
    chunks = b"".join(b"%x\r\n" % n + b"z" * n + b"\r\n" for n in sizes)
    wire = (b"POST /plain HTTP/1.1\r\nhost: x\r\ntransfer-encoding: chunked\r\n\r\n" + chunks + b"0\r\n\r\n"
            + b"POST /plain HTTP/1.1\r\nhost: x\r\ncontent-length: 3\r\nconnection: close\r\n\r\nabc")
    sock = socket.create_connection(("127.0.0.1", s.port), timeout=20)
    sock.sendall(wire)
    body_sizes_answered(sock, (sum(sizes), 3))
    sock.close()


def tls_pair(tmp_path):
    from tls_certs import CertAuthority
    d = tmp_path / "ca"
    d.mkdir()
    return CertAuthority(d).leaf("leaf", "ec")


@pytest.mark.parametrize("record", [1000, 16384, 40000, 1 << 20], ids=["small", "full", "three", "burst"])
def test_tls_bodies_in_records_of_every_size(server, tmp_path, record):
    # A body over TLS is read many records at once into the body's buffer:
    # records cut it at every size, and the request pipelined after it (in
    # the same records) must start exactly where it ended; a file saved
    # from a form comes out byte for byte.
    cert, key = tls_pair(tmp_path)
    s = server("--tls-cert", cert, "--tls-key", key, "--upload-limit", str(8 << 20))
    data = os.urandom(3 << 20) + b"\r\n--b\r\n-B\r\n" + os.urandom(70001)
    dest = tmp_path / "saved.bin"
    form = multipart([(b'Content-Disposition: form-data; name="to"', str(dest).encode()),
                      (b'Content-Disposition: form-data; name="f"; filename="x.bin"', data)]) + b"--B--\r\n"
    plain = b"q" * 300000
    wire = (b"POST /save HTTP/1.1\r\nhost: x\r\ncontent-type: multipart/form-data; boundary=B\r\n"
            b"content-length: %d\r\n\r\n" % len(form) + form
            + b"POST /plain HTTP/1.1\r\nhost: x\r\ncontent-length: %d\r\n\r\n" % len(plain) + plain
            + b"POST /plain HTTP/1.1\r\nhost: x\r\ncontent-length: 3\r\nconnection: close\r\n\r\nabc")
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE
    sock = ctx.wrap_socket(socket.create_connection(("127.0.0.1", s.port), timeout=30))
    for at in range(0, len(wire), record):
        sock.sendall(wire[at:at + record])  # one write, records of 16 KiB at most
    answers = json_answers(sock, 3)
    sock.close()
    assert answers[0]["saved"] == answers[0]["size"] == len(data)
    assert dest.read_bytes() == data
    assert answers[1:] == [{"body": len(plain)}, {"body": 3}]
    assert s.spooled() == []


def test_tls_client_gone_mid_upload_leaves_nothing(server, tmp_path):
    cert, key = tls_pair(tmp_path)
    s = server("--tls-cert", cert, "--tls-key", key)
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE
    drop_mid_upload(s, ctx.wrap_socket(socket.create_connection(("127.0.0.1", s.port), timeout=20)), 600000, 400000)
