#!/usr/bin/python3
"""One row of a 100,000-row SQLite table by key, answered as JSON:
tessaran-server (apps/db_app.py, through _db) against the same route on
uvicorn with uvloop, httptools and Python's sqlite3 (apps/asgi_db.py), in
the same run, on loopback, both reading one database file.

    /usr/bin/python3 bench/server/db_run.py [--workers 4] [--seconds 10]
        [--baseline OLD_BINARY] [--bin SERVER] [--server-cpus 0-3] [--client-cpus 4-7]
        [--callgrind N [--keep-profile DIR]]

Needs the release build and `scripts/install-deps bench`. wrk asks for a
random key per request (a Lua script). Every server's answers for a set of
keys are first compared with the JSON CPython makes from the same rows, so a
fast wrong answer fails. Rounds alternate between the servers; medians are
reported, with CPU time per request (user + system of the server's
processes over the round), which the shared machine disturbs less than
requests per second. --baseline measures an earlier build of ours in the
same rounds; --server-cpus and --client-cpus pin the servers and wrk apart
(taskset).

--callgrind N counts instead the user-space instructions per request of our
build (and of --baseline) with one worker under valgrind: h2load sends N
requests over eight keys past as many to warm up, the counts of a run of N
and of a run of 2N are subtracted. --keep-profile keeps the 2N runs'
callgrind files there for callgrind_annotate.
"""
import argparse
import json
import os
import re
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from peers import BIN, callgrind_instructions, cpu_seconds, free_port, need, stop_all, wait_port  # noqa: E402
from run import to_ms  # noqa: E402

ROWS = 100_000
WRK_SCRIPT = """
math.randomseed(os.time())
request = function()
  return wrk.format("GET", "/row?k=" .. math.random(1, %d))
end
""" % ROWS

SERVER_PIN = []  # taskset prefix for the servers (--server-cpus)
CLIENT_PIN = []  # and for wrk (--client-cpus)


def make_db(path):
    db = sqlite3.connect(path)
    db.execute("CREATE TABLE items (id INTEGER PRIMARY KEY, name TEXT NOT NULL, score REAL NOT NULL)")
    db.executemany("INSERT INTO items VALUES (?, ?, ?)",
                   ((i, f"item-{i}", i * 0.25 + 0.1) for i in range(1, ROWS + 1)))
    db.commit()
    db.close()


def check(port, path):
    db = sqlite3.connect(path)
    for k in (1, 2, 12345, 99999, ROWS):
        i, name, score = db.execute("SELECT id, name, score FROM items WHERE id = ?", (k,)).fetchone()
        want = json.dumps({"id": i, "name": name, "score": score}).encode()
        got = urllib.request.urlopen(f"http://127.0.0.1:{port}/row?k={k}", timeout=10).read()
        if got != want:
            sys.exit(f"db_run.py: /row?k={k} on port {port} answered {got!r}, not {want!r}")
    db.close()


def wrk(port, seconds, conns, threads, script):
    out = subprocess.run([*CLIENT_PIN, "wrk", "-t", str(threads), "-c", str(conns), "-d", f"{seconds}s", "--latency",
                          "-s", script, f"http://127.0.0.1:{port}/"],
                         capture_output=True, text=True, check=True).stdout
    rps = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))
    total = int(re.search(r"(\d+) requests in", out).group(1))
    p99 = to_ms(re.search(r"\s99%\s+(\S+)", out).group(1))
    if "Non-2xx" in out:
        sys.exit(f"db_run.py: port {port} gave answers other than 2xx:\n{out}")
    return rps, p99, total


CALLGRIND_KEYS = (1, 7, 12345, 50000, 77777, 99999, 31, 4242)


def callgrind(a, tmp):
    need("valgrind", "h2load")
    builds = [("tessaran", a.bin)] + ([("baseline", a.baseline)] if a.baseline else [])
    n = a.callgrind
    per = {}
    for name, binary in builds:
        keep = os.path.join(a.keep_profile, f"callgrind.{name}") if a.keep_profile else None
        paths = [f"/row?k={k}" for k in CALLGRIND_KEYS]
        app = os.path.join(HERE, "apps", "db_app.py")
        base = callgrind_instructions(binary, app, tmp, paths, n, os.path.join(tmp, "cg.base"))
        more = callgrind_instructions(binary, app, tmp, paths, 2 * n, keep or os.path.join(tmp, "cg.more"))
        per[name] = (more - base) / n
        print(f"{name:10} {per[name]:9.0f} instructions per request (callgrind, user space, 1 worker, {n} requests)")
    if a.baseline:
        print(f"tessaran/baseline instructions {per['tessaran'] / per['baseline']:.3f}")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--workers", type=int, default=4)
    ap.add_argument("--seconds", type=int, default=10)
    ap.add_argument("--connections", type=int, default=64)
    ap.add_argument("--threads", type=int, default=4)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--bin", default=BIN, help="the tessaran-server binary to measure (default: the release build)")
    ap.add_argument("--baseline", help="an earlier tessaran-server binary to measure alongside")
    ap.add_argument("--server-cpus", help="CPUs for the servers (taskset -c)")
    ap.add_argument("--client-cpus", help="CPUs for wrk (taskset -c)")
    ap.add_argument("--callgrind", type=int, default=0, help="requests counted under callgrind instead")
    ap.add_argument("--keep-profile", help="a folder for the callgrind files of --callgrind")
    a = ap.parse_args()
    if a.server_cpus:
        SERVER_PIN[:] = ["taskset", "-c", a.server_cpus]
    if a.client_cpus:
        CLIENT_PIN[:] = ["taskset", "-c", a.client_cpus]
    need("wrk")
    tmp = tempfile.mkdtemp(prefix="tessaran-db-bench-")
    db_path = os.path.join(tmp, "bench.db")
    script = os.path.join(tmp, "keys.lua")
    with open(script, "w") as f:
        f.write(WRK_SCRIPT)
    make_db(db_path)
    if a.callgrind:
        try:
            callgrind(a, tmp)
        finally:
            shutil.rmtree(tmp, ignore_errors=True)
        return
    tport, uport, bport = free_port(), free_port(), free_port()
    procs = []

    def ours(binary, port):
        return subprocess.Popen([*SERVER_PIN, binary, os.path.join(HERE, "apps", "db_app.py"), "--addr",
                                 f"127.0.0.1:{port}", "--workers", str(a.workers), "--log", "none",
                                 "--security-headers", "off"],
                                cwd=tmp, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    try:
        procs.append(ours(a.bin, tport))
        procs.append(subprocess.Popen([*SERVER_PIN, "/usr/bin/python3", "-m", "uvicorn", "asgi_db:app", "--app-dir",
                                       os.path.join(HERE, "apps"), "--host", "127.0.0.1", "--port", str(uport),
                                       "--workers", str(a.workers), "--loop", "uvloop", "--http", "httptools",
                                       "--no-access-log", "--log-level", "warning"],
                                      cwd=tmp, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        targets = [("tessaran", tport, procs[0]), ("uvicorn", uport, procs[1])]
        if a.baseline:
            procs.append(ours(a.baseline, bport))
            targets.append(("baseline", bport, procs[2]))
        for _, port, _ in targets:
            wait_port(port)
            check(port, db_path)
        for _, port, _ in targets:
            wrk(port, 2, a.connections, a.threads, script)  # warm-up
        runs = {}
        for _ in range(a.rounds):
            for name, port, proc in targets:
                cpu0 = cpu_seconds(proc.pid)
                rps, p99, total = wrk(port, a.seconds, a.connections, a.threads, script)
                cpu_us = (cpu_seconds(proc.pid) - cpu0) / total * 1e6
                runs.setdefault(name, []).append((rps, p99, cpu_us))
        med = {name: tuple(sorted(v[i] for v in vals)[len(vals) // 2] for i in range(3)) for name, vals in runs.items()}
        print(f"/row by key from {ROWS} rows, {a.workers} workers, {a.connections} connections, "
              f"median of {a.rounds} rounds of {a.seconds}s")
        print(f"{'server':10} {'req/s':>10} {'p99 ms':>8} {'CPU us/req':>11}   rounds (req/s)")
        for name, (rps, p99, cpu) in med.items():
            print(f"{name:10} {rps:10.0f} {p99:8.2f} {cpu:11.1f}   {' '.join(f'{r[0]:.0f}' for r in runs[name])}")
        t, u = med["tessaran"], med["uvicorn"]
        print(f"tessaran/uvicorn req/s {t[0] / u[0]:.2f}; CPU per request {t[2]:.1f} us vs {u[2]:.1f} us "
              f"({u[2] / t[2]:.2f}x less)")
        if a.baseline:
            b = med["baseline"]
            print(f"baseline/uvicorn req/s {b[0] / u[0]:.2f}; tessaran/baseline req/s {t[0] / b[0]:.2f}, "
                  f"CPU per request {b[2]:.1f} us vs {t[2]:.1f} us ({b[2] / t[2]:.2f}x less)")
    finally:
        stop_all(procs)
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
