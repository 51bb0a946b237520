"""The guard in front of the app and the directory: bans at a scanner probe
and after failed sign-ins, allow-lists, rate limits with their answers, the
forwarding header believed only from a local peer, and a flood of invented
addresses that must not grow the server."""
import json
import os
import re
import shutil
import socket
import subprocess
import tempfile
import threading
import time

import pytest

from conftest import BIN, SITE, free_port, read_until_close, wait_until_listening

HERE = os.path.dirname(os.path.abspath(__file__))
APP = os.path.join(HERE, "apps", "guarded.py")
# Invented addresses of the flood: 100,000, or under the sanitizers (a
# build under build/debug/) a lighter flood that still passes the tables'
# bound of 50,000 keys.
FLOOD = int(os.environ.get("TESSARAN_FLOOD", "55000" if "/debug/" in BIN else "100000"))
ROUND = 10_000 if "/debug/" in BIN else 20_000


class Proc:
    def __init__(self, target, *args, log="none"):
        self.port = free_port()
        env = {k: v for k, v in os.environ.items() if not k.startswith("TESSARAN_SERVER_")}
        # Files, not pipes: a flood writes a ban line per address, and a pipe
        # nobody reads would stop the server.
        self.out_file, self.err_file = tempfile.TemporaryFile(), tempfile.TemporaryFile()
        self.proc = subprocess.Popen([BIN, *target, "--addr", f"127.0.0.1:{self.port}", "--log", log, *args],
                                     stdout=self.out_file, stderr=self.err_file, env=env)
        if not wait_until_listening(self.proc, self.port, 20):
            self.stop()
            raise RuntimeError(f"server did not start: {self.out!r} {self.err!r}")
        self.out = self.err = ""

    def request(self, path, method="GET", forwarded=None, headers=None, body=b""):
        """(status, headers, body) of one request on its own connection."""
        with socket.create_connection(("127.0.0.1", self.port), timeout=20) as s:
            head = f"{method} {path} HTTP/1.1\r\nhost: t\r\nconnection: close\r\n"
            if forwarded is not None:
                head += f"x-forwarded-for: {forwarded}\r\n"
            for k, v in (headers or {}).items():
                head += f"{k}: {v}\r\n"
            if body:
                head += f"content-length: {len(body)}\r\n"
            s.sendall(head.encode() + b"\r\n" + body)
            data = read_until_close(s)
        return parse_one(data)

    def rss_kib(self):
        with open(f"/proc/{self.proc.pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        raise AssertionError("no VmRSS")

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(2)
        self.proc.wait(timeout=30)
        self.out, self.err = (read_file(f) for f in (self.out_file, self.err_file))
        return self.proc.returncode


def read_file(f):
    f.seek(0)
    text = f.read().decode()
    f.close()
    return text


def parse_one(data):
    head, _, body = data.partition(b"\r\n\r\n")
    lines = head.decode().split("\r\n")
    headers = {}
    for line in lines[1:]:
        k, v = line.split(": ", 1)
        headers[k.lower()] = v
    return int(lines[0].split()[1]), headers, body


@pytest.fixture
def launch():
    procs = []

    def make(target, *args, **kw):
        p = Proc(target, *args, **kw)
        procs.append(p)
        return p

    yield make
    for p in procs:
        if p.proc.poll() is None:
            p.proc.kill()
            p.proc.wait()


REFUSED = {"detail": "this address is refused for a while"}
NOT_HERE = {"detail": "this site is not served from where you are"}


def test_a_probe_from_a_forwarded_address_bans_it(launch):
    s = launch(["--serve", SITE], "--ban", "--trust-proxy", "--ban-for", "60s")
    status, h, body = s.request("/.git/config", forwarded="203.0.113.7")
    assert (status, json.loads(body), h["retry-after"]) == (403, REFUSED, "60")
    assert h["x-content-type-options"] == "nosniff"  # the response headers are outside the guard
    status, h, body = s.request("/index.html", forwarded="203.0.113.7")
    assert status == 403 and json.loads(body) == REFUSED
    assert 59 <= int(h["retry-after"]) <= 60
    # Others, and the local peer itself, are served; a local probe bans nothing.
    assert s.request("/index.html", forwarded="203.0.113.8")[0] == 200
    assert s.request("/.env")[0] == 404
    assert s.request("/index.html")[0] == 200
    # A forwarded text that is not an address falls back to the local peer.
    assert s.request("/.env", forwarded="unknown")[0] == 404
    # A refusal leaves a large body unread and closes the connection.
    with socket.create_connection(("127.0.0.1", s.port), timeout=20) as c:
        c.sendall(b"POST /x.php HTTP/1.1\r\nhost: t\r\nx-forwarded-for: 203.0.113.9\r\n"
                  b"content-length: 100000\r\n\r\n" + b"x" * 1000)
        status, h, _ = parse_one(read_until_close(c))
    assert (status, h.get("connection")) == (403, "close")
    assert s.stop() == 0
    bans = [l for l in s.err.splitlines() if "ban:" in l]
    assert bans == ["tessaran-server: ban: 203.0.113.7 for 60s (asked for /.git/config)",
                    "tessaran-server: ban: 203.0.113.9 for 60s (asked for /x.php)"]
    assert "  ban: 10 failed sign-ins in 900s, or one scanner path, refuses an address for 60s" in s.out


def test_the_app_road_is_guarded_and_failed_sign_ins_ban(launch):
    s = launch([APP], "--ban", "--ban-after", "3/1min", "--trust-proxy")
    for i in range(2):
        status, h, _ = s.request("/sign-in", forwarded="198.51.100.9")
        assert status == 401 and "x-tessaran-sign-in" not in h
    assert s.request("/", forwarded="198.51.100.9")[0] == 200
    status, h, _ = s.request("/sign-in", forwarded="198.51.100.9")
    assert status == 401 and "x-tessaran-sign-in" not in h
    status, h, body = s.request("/", forwarded="198.51.100.9")
    assert (status, json.loads(body)) == (403, REFUSED)
    assert 3599 <= int(h["retry-after"]) <= 3600
    assert s.request("/wp-login.php", forwarded="198.51.100.10")[0] == 403
    assert s.stop() == 0
    assert "tessaran-server: ban: 198.51.100.9 for 3600s (3 failed sign-ins)" in s.err
    assert "tessaran-server: ban: 198.51.100.10 for 3600s (asked for /wp-login.php)" in s.err


def test_the_sign_in_marker_never_reaches_the_client_without_ban(launch):
    s = launch([APP])
    status, h, _ = s.request("/sign-in")
    assert status == 401 and "x-tessaran-sign-in" not in h


def test_exempt_ranges_are_served_and_never_banned(launch):
    s = launch(["--serve", SITE], "--ban", "--trust-proxy", "--ban-exempt", "203.0.113.0/24")
    assert s.request("/.git/config", forwarded="203.0.113.7")[0] == 404
    assert s.request("/index.html", forwarded="203.0.113.7")[0] == 200
    assert s.stop() == 0
    assert "ban:" not in s.err


def test_allow_refuses_others_forwarded_by_a_local_proxy(launch):
    s = launch(["--serve", SITE], "--allow", "198.51.100.0/24", "--trust-proxy")
    status, h, body = s.request("/index.html", forwarded="203.0.113.7")
    assert (status, json.loads(body)) == (403, NOT_HERE)
    assert h["content-type"] == "application/json" and "retry-after" not in h
    assert s.request("/index.html", forwarded="198.51.100.7")[0] == 200
    assert s.request("/index.html", forwarded="10.1.2.3")[0] == 200  # private
    assert s.request("/index.html")[0] == 200  # the local peer
    assert s.stop() == 0
    assert ("  allow: 1 named range(s) — everyone else is refused (the ACME challenge on --http-addr never is)"
            in s.out)


def test_without_trust_proxy_the_header_changes_nothing(launch):
    s = launch(["--serve", SITE], "--allow", "198.51.100.0/24", "--ban")
    assert s.request("/index.html", forwarded="203.0.113.7")[0] == 200
    assert s.request("/.git/config", forwarded="203.0.113.7")[0] == 404
    assert s.request("/index.html", forwarded="203.0.113.7")[0] == 200


def test_a_route_limit_answers_429_with_its_headers(launch):
    s = launch([APP], "--trust-proxy")
    for _ in range(3):
        status, h, _ = s.request("/limited", forwarded="198.51.100.1")
        assert status == 200 and "x-ratelimit-remaining" not in h
    status, h, body = s.request("/limited", forwarded="198.51.100.1")
    assert (status, json.loads(body)) == (429, {"detail": "too many requests"})
    assert h["x-ratelimit-remaining"] == "0"
    assert 19 <= int(h["retry-after"]) <= 20  # 3/min: one request every 20 s
    # Another caller has its own bucket; other routes have no limit.
    assert s.request("/limited", forwarded="198.51.100.2")[0] == 200
    assert [s.request("/", forwarded="198.51.100.1")[0] for _ in range(5)] == [200] * 5


def test_the_process_limit_counts_every_route(launch):
    s = launch([APP], "--rate-limit", "4/min", log="line")
    statuses = [s.request(p)[0] for p in ["/", "/limited", "/", "/", "/", "/limited"]]
    assert statuses == [200, 200, 200, 200, 429, 429]
    status, h, _ = s.request("/")
    assert status == 429 and 14 <= int(h["retry-after"]) <= 15
    assert s.stop() == 0
    assert "429 GET / " in s.out and "from=127.0.0.1" in s.out


def test_a_refusal_of_an_unread_body_closes_the_connection(launch):
    s = launch([APP])
    with socket.create_connection(("127.0.0.1", s.port), timeout=20) as c:
        c.sendall(b"POST /upload HTTP/1.1\r\nhost: t\r\ncontent-length: 5\r\n\r\nhello")
        first = c.recv(65536)
        assert first.startswith(b"HTTP/1.1 200")
        # Over the driver's buffer: the body is not read for the 429.
        c.sendall(b"POST /upload HTTP/1.1\r\nhost: t\r\ncontent-length: 100000\r\n\r\n" + b"x" * 1000)
        data = read_until_close(c)
    status, h, body = parse_one(data)
    assert status == 429 and h.get("connection") == "close"
    assert json.loads(body) == {"detail": "too many requests"}


def test_start_up_refusals(launch):
    env = {k: v for k, v in os.environ.items() if not k.startswith("TESSARAN_SERVER_")}
    for args, message in [
        (["--allow-countries", "ES", "--geo-db", "/nonexistent/c.mmdb"],
         "tessaran-server: --geo-db /nonexistent/c.mmdb: No such file or directory"),
        (["--ban", "--addr", "unix:/tmp/x.sock"],
         "tessaran-server: --ban on a socket file sees no caller's address: add --trust-proxy, "
         "which the proxy in front makes true"),
        (["--allow", "10.0.0.0/33"], "tessaran-server: --allow: not an address or a range: 10.0.0.0/33"),
    ]:
        r = subprocess.run([BIN, "--serve", SITE, *args], capture_output=True, text=True, env=env, timeout=30)
        assert (r.returncode, r.stderr.strip()) == (2, message)


def pipelined(port, requests, batch=256):
    """Statuses of requests sent down one connection, `batch` at a time."""
    statuses = []
    with socket.create_connection(("127.0.0.1", port), timeout=60) as s:
        f = s.makefile("rb")
        for i in range(0, len(requests), batch):
            chunk = requests[i:i + batch]
            s.sendall(b"".join(chunk))
            for _ in chunk:
                status = int(f.readline().split()[1])
                length = 0
                while True:
                    line = f.readline()
                    if line in (b"\r\n", b""):
                        break
                    if line.lower().startswith(b"content-length:"):
                        length = int(line.split(b":")[1])
                f.read(length)
                statuses.append(status)
    return statuses


def flood(port, first, count, connections=4):
    """Each invented address asks for / and then probes; statuses in order
    of the addresses, per connection."""
    reqs = []
    for i in range(first, first + count):
        addr = f"100.{64 + (i >> 16)}.{(i >> 8) & 255}.{i & 255}"
        for path in ("/", "/.env"):
            reqs.append(f"GET {path} HTTP/1.1\r\nhost: t\r\nx-forwarded-for: {addr}\r\n\r\n".encode())
    parts = [reqs[2 * i::2 * connections] + reqs[2 * i + 1::2 * connections] for i in range(connections)]
    results = [None] * connections

    def run(i):
        results[i] = pipelined(port, parts[i])

    threads = [threading.Thread(target=run, args=(i,)) for i in range(connections)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return sum((r for r in results if r is not None), [])


BAN_LINE = re.compile(r"tessaran-server: ban: (\S+) for 3600s \(asked for /\.(env|git/config)(; the ban table is full)?\)$")
SUMMARY = re.compile(r"tessaran-server: ban: (\d+) more bans$")


def test_a_flood_of_invented_addresses_keeps_memory_bounded_and_lifts_no_ban(launch):
    s = launch([APP], "--ban", "--trust-proxy", "--rate-limit", "2/min", "--workers", "4")
    # Bans from before the flood: one address, one IPv6 /64.
    for addr in ("203.0.113.7", "2001:db8::7"):
        assert s.request("/.git/config", forwarded=addr)[0] == 403
    rounds = [FLOOD] + [ROUND] * 5  # the first passes the bound of 50,000 keys
    rss, first = [], 10_000
    began = time.time()
    for n in rounds:
        statuses = flood(s.port, first, n)
        # Every probe is refused; once the table is full, the rest of a
        # flooding /24 is refused before it can probe.
        assert len(statuses) == 2 * n and statuses.count(200) + statuses.count(403) == 2 * n
        assert statuses.count(403) >= n
        first += n
        # Idle workers give free pages back once a second; a loaded machine
        # may take a few turns, so the lowest of three readings counts.
        low = None
        for _ in range(3):
            time.sleep(1.0)
            low = min(low or s.rss_kib(), s.rss_kib())
        rss.append(low)
    elapsed = time.time() - began
    # Unbounded maps would take some 7 MiB more for each later round; with
    # bounded ones the workers' allocators settle within the first few rounds
    # (a few MiB each, more on a loaded machine) and the last two stay flat.
    if "/debug/" not in BIN:  # the sanitizers' quarantine holds freed memory for a while
        assert rss[5] - rss[3] < 4 * 1024, rss
    # The bans of before are still in force, for the whole /64 too.
    for addr in ("203.0.113.7", "2001:db8::99"):
        status, h, body = s.request("/", forwarded=addr)
        assert (status, json.loads(body)) == (403, REFUSED), addr
    status, _, body = s.request("/", forwarded="198.51.100.1")
    assert (status, body) == (200, b"home")
    assert s.stop() == 0
    # A handful of lines a second, each a ban or the count of those not shown.
    lines = [l for l in s.err.splitlines() if "ban:" in l]
    assert len(lines) <= 11 * (elapsed + 2), len(lines)
    assert all(BAN_LINE.match(l) or SUMMARY.match(l) for l in lines), [l for l in lines if not BAN_LINE.match(l)][:5]
    assert any(l.endswith("(asked for /.env; the ban table is full)") for l in lines)
    assert sum(int(SUMMARY.match(l).group(1)) for l in lines if SUMMARY.match(l)) > FLOOD // 2


def test_one_ipv6_network_shares_one_rate_budget(launch):
    s = launch([APP], "--trust-proxy", "--rate-limit", "2/min")
    assert s.request("/", forwarded="2001:db8::1")[0] == 200
    assert s.request("/", forwarded="2001:db8::2")[0] == 200
    status, h, _ = s.request("/", forwarded="2001:db8::ffff:3")
    assert status == 429 and "retry-after" in h
    assert s.request("/", forwarded="2001:db8:0:1::1")[0] == 200  # another /64


def test_percent_encoded_probes_ban(launch):
    s = launch(["--serve", SITE], "--ban", "--trust-proxy")
    for i, path in enumerate(("/%2egit/config", "/x.ph%70", "/%2Eenv")):
        addr = f"203.0.113.{10 + i}"
        status, _, body = s.request(path, forwarded=addr)
        assert (status, json.loads(body)) == (403, REFUSED), path
        assert s.request("/index.html", forwarded=addr)[0] == 403


def network_namespace():
    """The unshare command that gives a fresh network namespace here, or the
    reasons none can be made. A user namespace needs no privilege where the
    kernel allows it; root (as in many CI containers, where user namespaces
    are often off) can make the network namespace alone."""
    tries = [["unshare", "-rn"]] + ([["unshare", "-n"]] if os.geteuid() == 0 else [])
    why = []
    for cmd in tries:
        probe = subprocess.run(cmd + ["true"], capture_output=True)
        if probe.returncode == 0:
            return cmd, None
        why.append(" ".join(cmd) + ": " + probe.stderr.decode().strip())
    return None, "; ".join(why)


# Without a namespace of its own a client connects from one of the machine's
# addresses: loopback, or an interface's (private, where tests run), and the
# guard counts both as local. Giving the machine's loopback a public address
# would change the network of everything else on it. So the far peer needs a
# namespace, and where none can be made the test says so.
@pytest.mark.skipif(not shutil.which("unshare") or not shutil.which("ip"), reason="needs unshare and ip")
def test_a_peer_that_is_not_local_cannot_forward():
    unshare, why = network_namespace()
    if unshare is None:
        pytest.skip("no network namespace can be made here (" + why + ")")
    env = dict(os.environ, TESSARAN_SERVER_BIN=os.path.abspath(BIN))
    r = subprocess.run(unshare + ["/usr/bin/python3", os.path.join(HERE, "netns_peer.py")],
                       capture_output=True, text=True, env=env, timeout=120)
    assert r.returncode == 0, r.stderr
    seen = json.loads(r.stdout)
    assert seen["probe_claiming_local"] == [403, "60"]
    assert seen["far_after_ban"][0] == 403
    assert seen["trusted_peer_forwarding"][0] == 200
    bans = [l for l in seen["ban_stderr"].splitlines() if "ban:" in l]
    assert bans == ["tessaran-server: ban: 203.0.113.1 for 60s (asked for /.git/config)"]
    assert seen["spread"] == [200, 200, 200, 429, 429]
    assert seen["allow_claimed_range"] == 403
    assert seen["allow_claimed_local"] == 403
    assert seen["allow_trusted_peer"] == 200
