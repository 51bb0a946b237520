#!/usr/bin/python3
"""Static-file throughput over TLS and new-handshake throughput:
tessaran-server --serve --tls-cert against nginx with the same certificate,
protocols, suites and groups, in the same run, on loopback.

    /usr/bin/python3 bench/server/tls.py [--workers 4] [--seconds 10] [--key ec|rsa]
        [--baseline OLD_BINARY] [--server-cpus 0-3 --client-cpus 4-7]

Needs the release build and `scripts/install-deps bench` (wrk, nginx,
h2load). Both servers: 4 workers, keep-alive, no access log, no added
headers, one 1 KiB file (and with `--sizes 1k,100k` one of 100 KiB too). Runs: HTTPS/1.1 with keep-alive by wrk, HTTP/2 over
TLS (ALPN h2) by h2load, and new full handshakes per second by parallel
`openssl s_time -new` clients, each connection fetching the file once, and
resumed handshakes (`s_time -reuse`, session tickets on both sides). The
servers are measured in alternation over several rounds, each round
starting with another one; medians reported.
`--baseline` measures an earlier tessaran-server build alongside;
`--server-cpus` and `--client-cpus` pin the servers and the clients
(taskset) apart. `--runs h1` (or any of h1,h2,handshakes,resumed) measures
only those. Beside req/s and p99, each HTTPS run gives the server's CPU
microseconds per request and the client's: when the client's CPUs are
full, its cost per request is what bounds req/s.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

import run as runmod
from peers import BIN, NGINX_TEMP_PATHS, free_port, stop_all, wait_port
from run import run_h2load, run_wrk, with_cpu

NGINX_CONF = """
worker_processes {workers};
daemon off;
pid {tmp}/nginx.pid;
error_log {tmp}/nginx-error.log warn;
events {{ worker_connections 4096; }}
http {{
    access_log off;
    sendfile on;
    tcp_nopush on;
    keepalive_timeout 65;
    keepalive_requests 1000000;
    open_file_cache max=1024 inactive=20s;
    open_file_cache_valid 1s;
    types {{ text/html html; }}
""" + NGINX_TEMP_PATHS + """    server {{
        listen 127.0.0.1:{port} ssl http2;
        ssl_certificate {cert};
        ssl_certificate_key {key};
        ssl_protocols TLSv1.2 TLSv1.3;
        ssl_ciphers ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305;
        ssl_prefer_server_ciphers on;
        ssl_ecdh_curve X25519:prime256v1:secp384r1;
        ssl_session_tickets on;
        root {site};
    }}
}}
"""


def make_site(tmp):
    """The served folder: a 1 KiB page and a 100 KiB file, readable by nginx's workers."""
    site = os.path.join(tmp, "site")
    os.mkdir(site)
    with open(os.path.join(site, "index.html"), "w") as f:
        f.write("<!doctype html><title>bench</title>" + "x" * (1024 - 35))
    with open(os.path.join(site, "f100k.bin"), "wb") as f:
        f.write(os.urandom(100 * 1024))
    os.chmod(site, 0o755)
    for name in ("index.html", "f100k.bin"):
        os.chmod(os.path.join(site, name), 0o644)
    return site


def make_cert(tmp, kind):
    key, cert = os.path.join(tmp, "key.pem"), os.path.join(tmp, "cert.pem")
    newkey = ["-newkey", "rsa:2048"] if kind == "rsa" else ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256"]
    subprocess.run(["openssl", "req", "-x509", *newkey, "-nodes", "-keyout", key, "-out", cert, "-days", "30",
                    "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1"],
                   check=True, capture_output=True)
    os.chmod(key, 0o600)
    return cert, key


def run_handshakes(port, seconds, clients, reuse=False):
    """Handshakes per second of parallel s_time clients: new full ones, or
    with reuse, each resuming the session of its first."""
    procs = [subprocess.Popen([*runmod.PIN, "openssl", "s_time", "-connect", f"127.0.0.1:{port}",
                               "-reuse" if reuse else "-new", "-time",
                               str(seconds), "-www", "/index.html"],
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
             for _ in range(clients)]
    total = 0.0
    for p in procs:
        out, _ = p.communicate()
        m = re.search(r"(\d+) connections in ([\d.]+) real seconds", out)
        if m:
            total += int(m.group(1)) / float(m.group(2))
    return total


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--workers", type=int, default=4)
    ap.add_argument("--seconds", type=int, default=10)
    ap.add_argument("--connections", type=int, default=64)
    ap.add_argument("--threads", type=int, default=4)
    ap.add_argument("--clients", type=int, default=4, help="parallel s_time clients")
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--key", choices=("ec", "rsa"), default="ec")
    ap.add_argument("--baseline", help="another tessaran-server binary (an earlier build) to measure alongside")
    ap.add_argument("--server-cpus", help="CPUs for the servers (taskset -c)")
    ap.add_argument("--client-cpus", help="CPUs for wrk, h2load and s_time (taskset -c)")
    ap.add_argument("--sizes", default="1k", help="files to fetch over HTTPS/1.1 and HTTP/2: 1k, 100k or both")
    ap.add_argument("--runs", default="h1,h2,handshakes,resumed", help="which of h1,h2,handshakes,resumed")
    a = ap.parse_args()
    kinds = set(a.runs.split(","))
    if a.client_cpus:
        runmod.PIN[:] = ["taskset", "-c", a.client_cpus]
    spin = ["taskset", "-c", a.server_cpus] if a.server_cpus else []
    for tool in ("wrk", "h2load", "nginx", "openssl"):
        if not shutil.which(tool) and not os.path.exists(f"/usr/sbin/{tool}"):
            sys.exit(f"tls.py: {tool} is missing: bash scripts/install-deps bench")
    tmp = tempfile.mkdtemp(prefix="tessaran-bench-tls-")
    os.chmod(tmp, 0o755)
    site = make_site(tmp)
    sizes = a.sizes.split(",")
    files = {"1k": "index.html", "100k": "f100k.bin"}
    # The 1 KiB runs keep their old names; others say their size.
    label = {size: "" if size == "1k" else f" {size}" for size in sizes}
    cert, key = make_cert(tmp, a.key)

    tport, nport, bport = free_port(), free_port(), free_port()
    ours = [("tessaran", BIN, tport)] + ([("baseline", a.baseline, bport)] if a.baseline else [])
    procs = []
    pids = {}
    try:
        for name, binary, port in ours:
            procs.append(subprocess.Popen([*spin, binary, "--serve", site, "--addr", f"127.0.0.1:{port}",
                                           "--workers", str(a.workers), "--log", "none", "--security-headers", "off",
                                           "--tls-cert", cert, "--tls-key", key],
                                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
            pids[name] = procs[-1].pid
        conf = os.path.join(tmp, "nginx.conf")
        with open(conf, "w") as f:
            f.write(NGINX_CONF.format(workers=a.workers, tmp=tmp, port=nport, site=site, cert=cert, key=key))
        nginx = shutil.which("nginx") or "/usr/sbin/nginx"
        procs.append(subprocess.Popen([*spin, nginx, "-c", conf, "-p", tmp], stdout=subprocess.DEVNULL,
                                      stderr=subprocess.DEVNULL))
        pids["nginx"] = procs[-1].pid
        targets = tuple((name, port) for name, _, port in ours) + (("nginx", nport),)
        for _, p in targets:
            wait_port(p)
        for _, port in targets:
            run_wrk(f"https://127.0.0.1:{port}/index.html", 2, a.connections, a.threads)  # warm-up
        runs = {}
        for r in range(a.rounds):
            # Each round starts with another server, so none always comes
            # first after the previous round's handshakes.
            for name, port in targets[r % len(targets):] + targets[:r % len(targets)]:
                pid = pids[name]
                for size in sizes:
                    url = f"https://127.0.0.1:{port}/{files[size]}"
                    if "h1" in kinds:
                        runs.setdefault((name, "h1 tls" + label[size]), []).append(with_cpu(
                            pid, a.seconds, lambda: run_wrk(url, a.seconds, a.connections, a.threads)))
                    if "h2" in kinds:
                        runs.setdefault((name, "h2 tls" + label[size]), []).append(with_cpu(
                            pid, a.seconds, lambda: run_h2load(url, a.seconds, a.connections, a.threads, tmp)))
                if "handshakes" in kinds:
                    runs.setdefault((name, "handshakes"), []).append(with_cpu(
                        pid, a.seconds, lambda: (run_handshakes(port, a.seconds, a.clients), float("nan"))))
                if "resumed" in kinds:
                    runs.setdefault((name, "resumed"), []).append(with_cpu(
                        pid, a.seconds, lambda: (run_handshakes(port, a.seconds, a.clients, reuse=True),
                                                 float("nan"))))
        results = {}
        order = [name for name, _ in targets]
        cpu, client = {}, {}
        for k in sorted(runs, key=lambda k: (k[1], order.index(k[0]))):
            rs = sorted(runs[k])
            results[k] = rs[len(rs) // 2][:2]
            cpu[k] = sorted(r[2] for r in rs)[len(rs) // 2]
            client[k] = sorted(r[3] for r in rs)[len(rs) // 2]
        print(f"static files ({a.sizes}) over TLS ({a.key} key), {a.workers} workers, {a.connections} connections "
              f"({a.clients} s_time clients for handshakes), median of {a.rounds} rounds of {a.seconds}s")
        print(f"{'server':10} {'run':11} {'per s':>12} {'p99 ms':>8} {'cpu us/req':>10} {'client':>7}")
        for (name, run), (rate, p99) in results.items():
            print(f"{name:10} {run:11} {rate:12.0f} {p99:8.2f} {cpu[(name, run)]:10.1f} {client[(name, run)]:7.1f}")
        every = [p + label[size] for size in sizes for p in ("h1 tls", "h2 tls")] + ["handshakes", "resumed"]
        for run in [r for r in every if ("tessaran", r) in results]:
            ratio = results[("tessaran", run)][0] / results[("nginx", run)][0]
            print(f"ratio tessaran/nginx {run}: {ratio:.2f}")
            if a.baseline:
                print(f"ratio baseline/nginx {run}: {results[('baseline', run)][0] / results[('nginx', run)][0]:.2f}"
                      f"  tessaran/baseline: {results[('tessaran', run)][0] / results[('baseline', run)][0]:.2f}")
    finally:
        stop_all(procs, timeout=10)
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
