#!/usr/bin/python3
"""Upload throughput and memory: C concurrent clients (curl) each post one
multipart file of S MB. tessaran-server takes the form apart and spools the
file (the app moves it with _upload.save); uvicorn (uvloop, httptools) runs
an ASGI app that writes the raw body to a file as it arrives, no multipart
parsing. Same run, same machine, rounds alternating; medians reported.

    /usr/bin/python3 bench/server/upload_run.py [--clients 100] [--mb 10] [--workers 4] [--rounds 3]
        [--baseline OLD_BINARY] [--bin SERVER] [--server-cpus 0-3] [--client-cpus 4-7]

Reports MB/s of request bodies (all clients' bytes over the wall time of a
round), the server's own CPU time (user + system of its process tree) per
GB, steadier than MB/s on a loaded machine where the curls compete for
the CPUs, and the peak resident memory of each server's process tree
(sampled every 20 ms) above its idle size. --server-cpus and --client-cpus
pin the servers and the curls apart (taskset).
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from peers import rss_kib  # noqa: E402
from peers import BIN, cpu_seconds, free_port, stop_all, wait_port  # noqa: E402


SERVER_PIN = []  # taskset prefix for the servers (--server-cpus)
CLIENT_PIN = []  # and for the curls (--client-cpus)


def round_trip(port, src, clients, size):
    """Posts the file from `clients` curls at once; gives the wall seconds."""
    t0 = time.monotonic()
    procs = [subprocess.Popen([*CLIENT_PIN, "curl", "-sS", "-F", f"f=@{src}", f"http://127.0.0.1:{port}/upload"],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE) for _ in range(clients)]
    for p in procs:
        out, err = p.communicate(timeout=600)
        got = json.loads(out) if out else {}
        if p.returncode != 0 or got.get("size", 0) < size:
            sys.exit(f"upload_run.py: port {port}: curl {p.returncode} {out[:200]!r} {err[:200]!r}")
    return time.monotonic() - t0


class Peak:
    def __init__(self, pid):
        self.pid, self.peak, self.stop = pid, 0, False
        self.t = threading.Thread(target=self.run, daemon=True)
        self.t.start()

    def run(self):
        while not self.stop:
            self.peak = max(self.peak, rss_kib(self.pid))
            time.sleep(0.02)

    def done(self):
        self.stop = True
        self.t.join()
        return self.peak


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--clients", type=int, default=100)
    ap.add_argument("--mb", type=int, default=10)
    ap.add_argument("--workers", type=int, default=4)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--baseline", help="an earlier tessaran-server binary to measure alongside")
    ap.add_argument("--bin", default=BIN, help="the tessaran-server binary to measure (default: the release build)")
    ap.add_argument("--server-cpus", help="CPUs for the servers (taskset -c)")
    ap.add_argument("--client-cpus", help="CPUs for the curls (taskset -c)")
    a = ap.parse_args()
    if a.server_cpus:
        SERVER_PIN[:] = ["taskset", "-c", a.server_cpus]
    if a.client_cpus:
        CLIENT_PIN[:] = ["taskset", "-c", a.client_cpus]
    tmp = tempfile.mkdtemp(prefix="tessaran-upload-bench-")
    src = os.path.join(tmp, "file.bin")
    with open(src, "wb") as f:
        f.write(os.urandom(a.mb << 20))
    def env(name):
        # Each server saves into its own folder: the two builds of ours name
        # their files alike, and a save over the other's file would make it
        # pay for dropping that file's pages.
        save = os.path.join(tmp, name)
        os.makedirs(save, exist_ok=True)
        return dict(os.environ, UPLOAD_BENCH_DIR=save, TMPDIR=tmp)
    def clear(name):
        save = os.path.join(tmp, name)
        for f in os.listdir(save):
            os.unlink(os.path.join(save, f))

    tport, uport, bport = free_port(), free_port(), free_port()
    limit = str((a.mb + 1) << 20)
    procs = []

    def ours(binary, port, name):
        return subprocess.Popen([*SERVER_PIN, binary, os.path.join(HERE, "apps", "upload_app.py"), "--addr",
                                 f"127.0.0.1:{port}", "--workers", str(a.workers), "--log", "none",
                                 "--security-headers", "off", "--upload-limit", limit],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env(name))

    try:
        procs.append(ours(a.bin, tport, "tessaran"))
        procs.append(subprocess.Popen([*SERVER_PIN, "/usr/bin/python3", "-m", "uvicorn", "asgi_upload:app", "--host", "127.0.0.1",
                                       "--port", str(uport), "--workers", str(a.workers), "--loop", "uvloop",
                                       "--http", "httptools", "--no-access-log", "--log-level", "warning"],
                                      cwd=os.path.join(HERE, "apps"), stdout=subprocess.DEVNULL,
                                      stderr=subprocess.DEVNULL, env=env("uvicorn")))
        targets = [("tessaran", tport, procs[0]), ("uvicorn", uport, procs[1])]
        if a.baseline:
            procs.append(ours(a.baseline, bport, "baseline"))
            targets.append(("baseline", bport, procs[2]))
        for _, p, _ in targets:
            wait_port(p)
        time.sleep(1)
        idle = {name: rss_kib(p.pid) for name, _, p in targets}
        runs = {}
        for _ in range(a.rounds):
            for name, port, p in targets:
                peak = Peak(p.pid)
                cpu0 = cpu_seconds(p.pid)
                secs = round_trip(port, src, a.clients, a.mb << 20)
                cpu = (cpu_seconds(p.pid) - cpu0) / (a.clients * a.mb / 1024)
                runs.setdefault(name, []).append((a.clients * a.mb / secs, peak.done(), cpu))
                # The round's files go before the next round: left, they pile
                # up to several GB of dirty pages, and the later rounds of every
                # server pay for their writeback and reclaim (CPU per GB went
                # from 1.7 in the first round to 3-5 in the fifth).
                clear(name)
        print(f"uploads: {a.clients} clients x {a.mb} MB multipart, {a.workers} workers, median of {a.rounds}")
        print(f"{'server':10} {'MB/s':>8} {'CPU s/GB':>9} {'idle RSS MiB':>13} {'peak RSS MiB':>13}")
        med, cpu = {}, {}
        for name, v in runs.items():
            mbs = sorted(x[0] for x in v)[len(v) // 2]
            cpu[name] = sorted(x[2] for x in v)[len(v) // 2]
            peak = max(x[1] for x in v)
            med[name] = mbs
            print(f"{name:10} {mbs:8.0f} {cpu[name]:9.2f} {idle[name] / 1024:13.1f} {peak / 1024:13.1f}")
            print(f"  rounds: " + ", ".join(f"{x[0]:.0f} MB/s {x[2]:.2f} CPU s/GB peak {x[1] / 1024:.0f} MiB"
                                           for x in v))
        print(f"tessaran/uvicorn throughput {med['tessaran'] / med['uvicorn']:.2f}, "
              f"CPU per GB {cpu['uvicorn'] / cpu['tessaran']:.2f}x less")
        if a.baseline:
            print(f"baseline/uvicorn throughput {med['baseline'] / med['uvicorn']:.2f}; "
                  f"tessaran/baseline {med['tessaran'] / med['baseline']:.2f}, "
                  f"CPU per GB {cpu['baseline'] / cpu['tessaran']:.2f}x less")
    finally:
        stop_all(procs)
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
