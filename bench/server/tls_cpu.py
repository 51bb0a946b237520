#!/usr/bin/python3
"""Server CPU per TLS handshake: tessaran-server --serve --tls-cert (and an
earlier build with --baseline) against nginx with the same certificate,
protocols, suites and groups, in the same run, on loopback.

    /usr/bin/python3 bench/server/tls_cpu.py [--count 2000] [--clients 4] [--rounds 3]
        [--key ec|rsa] [--bin SERVER] [--baseline OLD_BINARY] [--server-cpus 0-3 --client-cpus 4-7]

Each server gets the same fixed number of connections from parallel Python
`ssl` clients; each connection does a full handshake (or, with resumption, the
ticket of the client's first connection), sends one HTTP/1.0 GET for the
1 KiB file and reads until the server closes, as `openssl s_time -www` does.
The server's user + system CPU time (all its processes) over those
connections, divided by their number (the system part shown apart), is steadier than handshakes per second
on a shared machine. Servers take turns, each round starting with another;
medians reported.
"""
import argparse
import multiprocessing
import os
import socket
import ssl
import subprocess
import sys
import tempfile
import time
import shutil

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from peers import BIN, cpu_split, free_port, stop_all, wait_port  # noqa: E402
from tls import NGINX_CONF, make_cert, make_site  # noqa: E402

REQUEST = b"GET /index.html HTTP/1.0\r\n\r\n"


def client_context():
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE
    return ctx


def one(ctx, port, session=None):
    with socket.create_connection(("127.0.0.1", port)) as raw:
        with ctx.wrap_socket(raw, session=session) as s:
            s.sendall(REQUEST)
            got = b""
            while True:
                try:
                    chunk = s.recv(65536)
                except (ssl.SSLEOFError, ConnectionResetError):
                    break
                if not chunk:
                    break
                got += chunk
            if not got.startswith(b"HTTP/1.") or b" 200 " not in got[:16]:
                raise RuntimeError(f"bad answer from {port}: {got[:80]!r}")
            return s.session, s.session_reused


def client(port, count, resume, cpus, out):
    if cpus:
        os.sched_setaffinity(0, cpus)
    ctx = client_context()
    session = None
    reused = 0
    if resume:
        session, _ = one(ctx, port)
    for _ in range(count):
        _, r = one(ctx, port, session)
        reused += r
    out.put(reused)


def measure(pid, port, count, clients, resume, cpus):
    q = multiprocessing.Queue()
    per = count // clients
    procs = [multiprocessing.Process(target=client, args=(port, per, resume, cpus, q)) for _ in range(clients)]
    before = cpu_split(pid)
    t0 = time.perf_counter()
    for p in procs:
        p.start()
    reused = sum(q.get() for _ in procs)
    for p in procs:
        p.join()
    wall = time.perf_counter() - t0
    time.sleep(0.2)  # closes still under way
    after = cpu_split(pid)
    n = per * clients
    user, system = after[0] - before[0], after[1] - before[1]
    return (user + system) * 1e6 / n, n / wall, reused / n, system * 1e6 / n


def parse_cpus(text):
    cpus = set()
    for part in text.split(","):
        lo, _, hi = part.partition("-")
        cpus.update(range(int(lo), int(hi or lo) + 1))
    return cpus


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--workers", type=int, default=4)
    ap.add_argument("--count", type=int, default=2000, help="connections per server and round")
    ap.add_argument("--clients", type=int, default=4)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--key", choices=("ec", "rsa"), default="ec")
    ap.add_argument("--bin", default=BIN, help="the tessaran-server binary measured as tessaran")
    ap.add_argument("--baseline", help="another tessaran-server binary to measure alongside")
    ap.add_argument("--server-cpus")
    ap.add_argument("--client-cpus")
    a = ap.parse_args()
    cpus = parse_cpus(a.client_cpus) if a.client_cpus else None
    spin = ["taskset", "-c", a.server_cpus] if a.server_cpus else []
    tmp = tempfile.mkdtemp(prefix="tessaran-bench-tlscpu-")
    os.chmod(tmp, 0o755)
    site = make_site(tmp)
    cert, key = make_cert(tmp, a.key)
    ours = [("tessaran", a.bin)] + ([("baseline", a.baseline)] if a.baseline else [])
    targets, procs = [], []
    try:
        for name, binary in ours:
            port = free_port()
            p = subprocess.Popen([*spin, binary, "--serve", site, "--addr", f"127.0.0.1:{port}",
                                  "--workers", str(a.workers), "--log", "none", "--security-headers", "off",
                                  "--tls-cert", cert, "--tls-key", key],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            procs.append(p)
            targets.append((name, port, p.pid))
        nport = free_port()
        conf = os.path.join(tmp, "nginx.conf")
        with open(conf, "w") as f:
            f.write(NGINX_CONF.format(workers=a.workers, tmp=tmp, port=nport, site=site, cert=cert, key=key))
        nginx = shutil.which("nginx") or "/usr/sbin/nginx"
        p = subprocess.Popen([*spin, nginx, "-c", conf, "-p", tmp], stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
        procs.append(p)
        targets.append(("nginx", nport, p.pid))
        for _, port, _ in targets:
            wait_port(port)
        for _, port, pid in targets:  # warm-up
            measure(pid, port, 200, a.clients, False, cpus)
        runs = {}
        for r in range(a.rounds):
            for name, port, pid in targets[r % len(targets):] + targets[:r % len(targets)]:
                for kind, resume in (("new", False), ("resumed", True)):
                    runs.setdefault((name, kind), []).append(measure(pid, port, a.count, a.clients, resume, cpus))
        print(f"TLS handshakes ({a.key} key), {a.workers} workers, {a.count} connections per round "
              f"from {a.clients} clients, median of {a.rounds} rounds")
        print(f"{'server':10} {'kind':8} {'CPU us/conn':>12} {'of it sys':>10} {'conn/s':>9} {'reused':>7}")
        med = {}
        for kind in ("new", "resumed"):
            for name, _, _ in targets:
                rs = runs[(name, kind)]
                cpu = sorted(x[0] for x in rs)[len(rs) // 2]
                rate = sorted(x[1] for x in rs)[len(rs) // 2]
                reused = sorted(x[2] for x in rs)[len(rs) // 2]
                system = sorted(x[3] for x in rs)[len(rs) // 2]
                med[(name, kind)] = cpu
                print(f"{name:10} {kind:8} {cpu:12.1f} {system:10.1f} {rate:9.0f} {reused:7.2f}")
        for kind in ("new", "resumed"):
            for name, _, _ in targets:
                if name != "nginx":
                    print(f"CPU per connection {kind} {name}/nginx: {med[(name, kind)] / med[('nginx', kind)]:.2f}")
    finally:
        stop_all(procs, timeout=10)
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
