"""Country allow-lists end to end: a --geo-db file read once, and a geo
directory kept by the refresher thread "geo" from a local HTTPS download
service (a test CA through SSL_CERT_FILE) that answers 404, data that is not
gzip, an empty file or nothing at all, as the test says. Client addresses
come through x-forwarded-for from the local peer (--trust-proxy)."""
import datetime
import gzip
import http.server
import json
import os
import socket
import ssl
import subprocess
import tempfile
import threading
import time
import urllib.request

import pytest

from conftest import BIN, SITE, free_port, read_until_close, wait_until_listening
from tls_certs import CertAuthority

HERE = os.path.dirname(os.path.abspath(__file__))
WRITER = os.path.join(HERE, "..", "geo", "write_mmdb.pl")
NOT_HERE = {"detail": "this site is not served from where you are"}
NOTICE = "tessaran-server: allow: the country database is not loaded yet, so every address is let in until it is"

# 1.2.3.0/24 is Spain, 2.2.2.0/24 France, 3.3.3.0/24 placed only through
# registered_country, 2001:db8::/32 Germany.
MIXED = {"ip_version": 6, "networks": [
    ["1.2.3.0/24", {"country": {"iso_code": "es"}}],
    ["2.2.2.0/24", {"country": {"iso_code": "FR"}}],
    ["3.3.3.0/24", {"registered_country": {"iso_code": "ES"}}],
    ["2001:db8::/32", {"country": {"iso_code": "DE"}}],
]}


def write_db(path, description):
    subprocess.run(["perl", WRITER, str(path)], input=json.dumps(description).encode(), check=True, timeout=60)
    return str(path)


def one_country(code):
    return {"ip_version": 6, "networks": [["1.2.3.0/24", {"country": {"iso_code": code}}]]}


def months():
    """This month and the one before in UTC, as in the download addresses."""
    now = datetime.datetime.now(datetime.timezone.utc)
    prev = (now.year - 1, 12) if now.month == 1 else (now.year, now.month - 1)
    return f"{now.year}-{now.month:02d}", f"{prev[0]}-{prev[1]:02d}"


def path_of(month):
    return f"/free/dbip-country-lite-{month}.mmdb.gz"


class Downloads:
    """The HTTPS download service. `answers` maps a path to bytes, an HTTP
    status, ("unsized", bytes) sent without a length, "hang" (nothing until
    the connection is closed), or a threading.Event to wait for before
    sending the bytes kept under (path, "body")."""

    def __init__(self, tmp):
        self.ca = CertAuthority(os.path.join(tmp, "ca"))
        cert, key = self.ca.leaf("geo", sans=("localhost", "IP:127.0.0.1"))
        self.answers = {}
        self.asked = []
        self.stop_hanging = threading.Event()
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *a):
                pass

            def do_GET(self):
                outer.asked.append(self.path)
                answer = outer.answers.get(self.path, 404)
                if answer == "hang":
                    outer.stop_hanging.wait(120)
                    return
                if isinstance(answer, threading.Event):
                    answer.wait(60)
                    answer = outer.answers[(self.path, "body")]
                if isinstance(answer, int):
                    self.send_response(answer)
                    self.send_header("content-length", "0")
                    self.end_headers()
                    return
                self.send_response(200)
                if isinstance(answer, tuple):  # ("unsized", bytes): no length, the body ends at the close
                    answer = answer[1]
                else:
                    self.send_header("content-length", str(len(answer)))
                self.end_headers()
                try:
                    self.wfile.write(answer)
                except OSError:
                    pass  # the client stopped reading

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.httpd.daemon_threads = True
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(cert, key)
        self.httpd.socket = ctx.wrap_socket(self.httpd.socket, server_side=True)
        self.host = f"127.0.0.1:{self.httpd.server_address[1]}"
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def env(self):
        return {"TESSARAN_SERVER_GEO_DOWNLOAD_HOST": self.host, "SSL_CERT_FILE": self.ca.root}

    def close(self):
        self.stop_hanging.set()
        self.httpd.shutdown()
        self.httpd.server_close()


class Proc:
    def __init__(self, *args, env=None, expect_start=True):
        self.port = free_port()
        full = {k: v for k, v in os.environ.items() if not k.startswith("TESSARAN_SERVER_")}
        full.update(env or {})
        self.out_file, self.err_file = tempfile.TemporaryFile(), tempfile.TemporaryFile()
        self.proc = subprocess.Popen([BIN, "--addr", f"127.0.0.1:{self.port}", "--log", "none", "--trust-proxy",
                                      *args], stdout=self.out_file, stderr=self.err_file, env=full)
        if expect_start and not wait_until_listening(self.proc, self.port, 20):
            self.stop()
            raise RuntimeError(f"server did not start: {self.out()!r} {self.err()!r}")

    def _read(self, f):
        f.seek(0)
        return f.read().decode()

    def out(self):
        return self._read(self.out_file)

    def err(self):
        return self._read(self.err_file)

    def wait_err(self, text, seconds=20):
        deadline = time.time() + seconds
        while time.time() < deadline:
            if text in self.err():
                return self.err()
            time.sleep(0.05)
        raise AssertionError(f"no {text!r} on standard error within {seconds}s: {self.err()!r}")

    def request(self, path="/index.html", forwarded=None):
        with socket.create_connection(("127.0.0.1", self.port), timeout=20) as s:
            head = f"GET {path} HTTP/1.1\r\nhost: t\r\nconnection: close\r\n"
            if forwarded is not None:
                head += f"x-forwarded-for: {forwarded}\r\n"
            s.sendall(head.encode() + b"\r\n")
            data = read_until_close(s)
        head, _, body = data.partition(b"\r\n\r\n")
        return int(head.split()[1]), body

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(2)
        try:
            self.proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        return self.proc.returncode


@pytest.fixture
def launch():
    procs = []

    def make(*args, **kw):
        p = Proc(*args, **kw)
        procs.append(p)
        return p

    yield make
    for p in procs:
        if p.proc.poll() is None:
            p.proc.kill()
            p.proc.wait()


@pytest.fixture
def downloads(tmp_path):
    d = Downloads(str(tmp_path))
    yield d
    d.close()


def metrics_text(port):
    return urllib.request.urlopen(f"http://127.0.0.1:{port}/metrics", timeout=10).read().decode()


def test_a_geo_db_file_refuses_other_countries_and_lets_local_addresses_in(launch, tmp_path):
    db = write_db(tmp_path / "countries.mmdb", MIXED)
    mport = free_port()
    s = launch("--serve", SITE, "--allow-countries", "ES,PT", "--geo-db", db, "--metrics", f"127.0.0.1:{mport}")
    cases = [
        ("1.2.3.4", 200),         # Spain, written in lower case in the record
        ("::ffff:1.2.3.4", 200),  # the same address, IPv4-mapped
        ("2.2.2.2", 403),         # France
        ("3.3.3.3", 403),         # only a registered country: not placed
        ("9.9.9.9", 403),         # no record
        ("2001:db8::1", 403),     # Germany
        ("127.0.0.1", 200),       # local addresses are let in before the database is asked
        ("10.1.2.3", 200),
        ("192.168.1.1", 200),
        (None, 200),              # the local peer itself
    ]
    for addr, want in cases:
        status, body = s.request(forwarded=addr)
        assert status == want, addr
        if want == 403:
            assert json.loads(body) == NOT_HERE
    assert "  allow: addresses in ES, PT — everyone else is refused (the ACME challenge on --http-addr never is)\n" \
        in s.out()
    age = [l for l in metrics_text(mport).splitlines() if l.startswith("tessaran_geo_database_age_seconds ")]
    assert len(age) == 1 and 0 <= float(age[0].split()[1]) < 600
    assert s.stop() == 0
    assert NOTICE not in s.err()


@pytest.mark.parametrize("content", [b"", b"not a database at all", None])
def test_a_geo_db_that_does_not_open_ends_start_up(launch, tmp_path, content):
    path = tmp_path / "broken.mmdb"
    if content is None:  # half of a real database
        content = open(write_db(tmp_path / "whole.mmdb", MIXED), "rb").read()[:200]
    path.write_bytes(content)
    s = launch("--serve", SITE, "--allow-countries", "ES", "--geo-db", str(path), expect_start=False)
    assert s.proc.wait(timeout=20) == 2
    assert s.err().startswith(f"tessaran-server: --geo-db {path}: ")


def test_nothing_loaded_lets_everyone_in_until_the_refresher_loads_a_database(launch, tmp_path, downloads):
    this, prev = months()
    gate = threading.Event()
    downloads.answers[path_of(this)] = 404
    downloads.answers[path_of(prev)] = gate
    downloads.answers[(path_of(prev), "body")] = gzip.compress(open(write_db(tmp_path / "m.mmdb", MIXED), "rb").read())
    geo = tmp_path / "geo"
    mport = free_port()
    s = launch("--serve", SITE, "--allow-countries", "ES", "--geo-dir", str(geo), "--metrics", f"127.0.0.1:{mport}",
               env=downloads.env())
    assert "; open until the country database loads\n" in s.out()
    err = s.wait_err("no country database is loaded yet")
    assert "WARN" in err
    assert "tessaran_geo_database_age_seconds" not in metrics_text(mport)
    # While the download is held back every address passes, with one notice.
    assert s.request(forwarded="2.2.2.2")[0] == 200
    assert s.request(forwarded="9.9.9.9")[0] == 200
    assert s.err().count(NOTICE) == 1
    gate.set()
    err = s.wait_err(f"geo: country database {prev} loaded (")
    assert "INFO" in err and "DB-IP, CC-BY 4.0)" in err
    assert downloads.asked == [path_of(this), path_of(prev)]
    assert s.request(forwarded="2.2.2.2")[0] == 403
    assert s.request(forwarded="1.2.3.4")[0] == 200
    assert sorted(os.listdir(geo)) == ["dbip-country.mmdb"]
    assert "tessaran_geo_database_age_seconds" in metrics_text(mport)
    assert s.stop() == 0


@pytest.mark.parametrize("this_answer, prev_answer, reason", [
    (b"not gzip", b"", "gunzip: "),
    (500, b"still not gzip", "gunzip: "),
    (404, 404, "404"),
])
def test_failed_downloads_warn_and_keep_serving(launch, tmp_path, downloads, this_answer, prev_answer, reason):
    this, prev = months()
    downloads.answers[path_of(this)] = this_answer
    downloads.answers[path_of(prev)] = prev_answer
    geo = tmp_path / "geo"
    s = launch("--serve", SITE, "--allow-countries", "ES", "--geo-dir", str(geo), env=downloads.env())
    err = s.wait_err("keeping what is loaded")
    line = [l for l in err.splitlines() if "no fresh country database" in l][0]
    assert "WARN" in line
    assert f"geo: no fresh country database (https://{downloads.host}{path_of(prev)}: " in line
    assert reason in line
    assert s.request(forwarded="2.2.2.2")[0] == 200
    assert os.listdir(geo) == []
    assert s.stop() == 0


@pytest.mark.parametrize("sized", [True, False])
def test_a_download_over_64_mib_is_refused_with_a_warning(launch, tmp_path, downloads, sized):
    this, prev = months()
    body = b"\0" * ((64 << 20) + 1)
    downloads.answers[path_of(this)] = body if sized else ("unsized", body)
    downloads.answers[path_of(prev)] = 404
    s = launch("--serve", SITE, "--allow-countries", "ES", "--geo-dir", str(tmp_path / "geo"), env=downloads.env())
    err = s.wait_err("keeping what is loaded")
    assert f"geo: https://{downloads.host}{path_of(this)}: the download is larger than 64 MiB; refused" in err
    assert os.listdir(tmp_path / "geo") == []
    assert s.stop() == 0


def test_a_fresh_stored_file_is_used_without_a_download(launch, tmp_path, downloads):
    geo = tmp_path / "geo"
    geo.mkdir()
    write_db(geo / "dbip-country.mmdb", MIXED)
    s = launch("--serve", SITE, "--allow-countries", "ES", "--geo-dir", str(geo), env=downloads.env())
    assert "open until" not in s.out()
    assert s.request(forwarded="2.2.2.2")[0] == 403
    time.sleep(0.5)
    assert downloads.asked == []
    assert "no country database is loaded yet" not in s.err()
    assert s.stop() == 0


def test_the_default_geo_directory_lies_beside_the_served_one(launch, tmp_path, downloads):
    this, _ = months()
    downloads.answers[path_of(this)] = gzip.compress(open(write_db(tmp_path / "m.mmdb", MIXED), "rb").read())
    site = tmp_path / "site"
    site.mkdir()
    (site / "index.html").write_text("hi")
    s = launch("--serve", f"{site}/", "--allow-countries", "ES", env=downloads.env())
    s.wait_err(f"geo: country database {this} loaded (")
    assert os.listdir(tmp_path / ".tessaran_geo") == ["dbip-country.mmdb"]
    assert os.listdir(site) == ["index.html"]
    assert s.request(forwarded="2.2.2.2")[0] == 403
    assert s.stop() == 0


def test_a_swap_while_requests_are_in_flight(launch, tmp_path, downloads):
    """An old stored database lets 1.2.3.4 in (Spain); the refresh brings one
    where it is Portugal. Every answer during the swap is 200 or 403, never
    anything else, and once the new database is in, 403 alone."""
    this, _ = months()
    geo = tmp_path / "geo"
    geo.mkdir()
    stored = write_db(geo / "dbip-country.mmdb", one_country("ES"))
    old = time.time() - 40 * 86400
    os.utime(stored, (old, old))
    gate = threading.Event()
    downloads.answers[path_of(this)] = gate
    downloads.answers[(path_of(this), "body")] = gzip.compress(
        open(write_db(tmp_path / "pt.mmdb", one_country("PT")), "rb").read())
    s = launch("--serve", SITE, "--allow-countries", "ES", "--geo-dir", str(geo), "--workers", "4",
               env=downloads.env())
    assert s.request(forwarded="1.2.3.4")[0] == 200
    seen, errors, stop = [], [], threading.Event()

    def client():
        while not stop.is_set():
            try:
                seen.append(s.request(forwarded="1.2.3.4")[0])
            except OSError as e:
                errors.append(e)

    clients = [threading.Thread(target=client) for _ in range(4)]
    for c in clients:
        c.start()
    time.sleep(0.3)
    gate.set()
    s.wait_err(f"geo: country database {this} loaded (")
    time.sleep(0.3)
    stop.set()
    for c in clients:
        c.join()
    assert errors == []
    assert set(seen) <= {200, 403} and 200 in seen and 403 in seen
    assert s.request(forwarded="1.2.3.4")[0] == 403
    assert sorted(os.listdir(geo)) == ["dbip-country.mmdb"]
    assert s.stop() == 0


def test_a_hung_download_times_out_and_the_previous_month_loads(launch, tmp_path, downloads):
    this, prev = months()
    downloads.answers[path_of(this)] = "hang"
    downloads.answers[path_of(prev)] = gzip.compress(open(write_db(tmp_path / "m.mmdb", MIXED), "rb").read())
    s = launch("--serve", SITE, "--allow-countries", "ES", "--geo-dir", str(tmp_path / "geo"), env=downloads.env())
    started = time.time()
    assert s.request(forwarded="2.2.2.2")[0] == 200  # served while the download hangs
    s.wait_err(f"geo: country database {prev} loaded (", seconds=90)
    assert 50 < time.time() - started < 90
    assert s.request(forwarded="2.2.2.2")[0] == 403
    assert s.stop() == 0


@pytest.mark.parametrize("args, env, message", [
    (["--geo-dir", "{site}/geo"], {}, "--geo-dir {site}/geo is inside the served directory {site}: put it outside"),
    ([], {"TESSARAN_SERVER_GEO_DOWNLOAD_HOST": "evil.example/x?"},
     "TESSARAN_SERVER_GEO_DOWNLOAD_HOST needs a host name with an optional :port, not evil.example/x?"),
])
def test_start_up_refusals(launch, tmp_path, args, env, message):
    site = tmp_path / "site"
    site.mkdir()
    (site / "index.html").write_text("hi")
    args = [a.format(site=site) for a in args]
    s = launch("--serve", str(site), "--allow-countries", "ES", *args, env=env, expect_start=False)
    assert s.proc.wait(timeout=20) == 2
    assert f"tessaran-server: {message.format(site=site)}\n" in s.err()
    assert sorted(os.listdir(site)) == ["index.html"]  # nothing was written into the served directory


def test_the_banner_names_countries_and_ranges(launch, tmp_path):
    db = write_db(tmp_path / "countries.mmdb", MIXED)
    s = launch("--serve", SITE, "--allow-countries", "ES,PT", "--allow", "203.0.113.0/24,198.51.100.7",
               "--geo-db", db)
    assert "\n  allow: addresses in ES, PT, 2 named range(s) — everyone else is refused (the ACME challenge on " \
        "--http-addr never is)\n" in s.out()
    assert s.request(forwarded="203.0.113.9")[0] == 200  # unplaced, but in a named range
    assert s.request(forwarded="2.2.2.2")[0] == 403
    assert s.stop() == 0
