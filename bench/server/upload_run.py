#!/usr/bin/python3
"""Upload throughput and memory: C concurrent clients each post one multipart
file of S MB. tessaran-server takes the form apart and spools the file (the
app moves it with _upload.save); uvicorn (uvloop, httptools) runs an ASGI app
that writes the raw body to a file as it arrives, no multipart parsing. Same
run, same machine, rounds alternating; medians reported.

    /usr/bin/python3 bench/server/upload_run.py [--clients 100] [--mb 10] [--workers 4] [--rounds 3]
        [--repeat 3] [--baseline OLD_BINARY] [--bin SERVER] [--server-cpus 0-3] [--client-cpus 4-7]
        [--h2load | --curl]

The load is upload_client.py (HTTP/1.1, C keep-alive connections over one
process per client CPU, each posting --repeat files one after another) sending
a multipart body prepared once by sendfile, so the client costs little next
to the servers and the same for each; its CPU time is shown beside the
servers'. --h2load posts the same body with one h2load process, which copies
it into the socket (0.73 CPU s/GB against the sendfile client's 0.14 on the
same 2 CPUs, enough to cap the run near our server's rate); --curl posts with
one curl process per file, one file per client (the first client, which spent
several times the servers' CPU making the bodies). Each server's
first answer is checked: the size it reports must be the file's (ours) or
the body's (uvicorn's, which does not parse the form).

Reports MB/s of request bodies (all clients' bytes over the wall time of a
round), the server's own CPU time (user + system of its process tree) per
GB, steadier than MB/s on a loaded machine, and the peak resident memory of
each server's process tree (sampled every 20 ms) above its idle size.
--server-cpus and --client-cpus pin the servers and the client apart
(taskset).
"""
import argparse
import json
import os
import re
import resource
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from peers import rss_kib  # noqa: E402
from peers import BIN, cpu_seconds, free_port, need, stop_all, wait_port  # noqa: E402


def cpu_set(text):
    """The CPUs of a taskset list such as 4-7 or 0,2."""
    out = set()
    for part in text.split(","):
        lo, _, hi = part.partition("-")
        out.update(range(int(lo), int(hi or lo) + 1))
    return out


SERVER_PIN = []  # taskset prefix for the servers (--server-cpus)
CLIENT_PIN = []  # and for the client (--client-cpus)
CLIENT_THREADS = [2]  # client processes (h2load threads): one per client CPU, at most 4


BOUNDARY = "tessaranbenchboundary7d1f"


def make_form(src, form):
    """The multipart body h2load posts: one file field "f" holding src."""
    with open(src, "rb") as f:
        data = f.read()
    with open(form, "wb") as f:
        f.write(f"--{BOUNDARY}\r\nContent-Disposition: form-data; name=\"f\"; filename=\"file.bin\"\r\n"
                f"Content-Type: application/octet-stream\r\n\r\n".encode())
        f.write(data)
        f.write(f"\r\n--{BOUNDARY}--\r\n".encode())


def children_cpu():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime


def check_once(port, form, want):
    with open(form, "rb") as f:
        body = f.read()
    req = urllib.request.Request(f"http://127.0.0.1:{port}/upload", data=body, method="POST",
                                 headers={"content-type": f"multipart/form-data; boundary={BOUNDARY}"})
    got = json.loads(urllib.request.urlopen(req, timeout=120).read())
    if got.get("size") != want:
        sys.exit(f"upload_run.py: port {port} reported {got!r} for a {want}-byte upload")


def round_trip(port, src, form, clients, size, repeat, client):
    """Posts the file from `clients` clients at once, `repeat` times each;
    gives the wall seconds and the client's CPU seconds."""
    cpu0 = children_cpu()
    t0 = time.monotonic()
    if client == "sendfile":
        out = subprocess.run([*CLIENT_PIN, sys.executable, os.path.join(HERE, "upload_client.py"), "--port", str(port),
                              "--form", form, "--type", f"multipart/form-data; boundary={BOUNDARY}", "--clients",
                              str(clients), "--repeat", str(repeat), "--procs", str(CLIENT_THREADS[0])],
                             capture_output=True, text=True, timeout=600).stdout
        ok = re.search(r"(\d+) 2xx", out)
        if not ok or int(ok.group(1)) != clients * repeat:
            sys.exit(f"upload_run.py: port {port}: not every upload answered 2xx:\n{out}")
    elif client == "h2load":
        out = subprocess.run([*CLIENT_PIN, "h2load", "--h1", "-n", str(clients * repeat), "-c", str(clients), "-t",
                              str(CLIENT_THREADS[0]), "-d", form, "-H",
                              f"content-type: multipart/form-data; boundary={BOUNDARY}",
                              f"http://127.0.0.1:{port}/upload"], capture_output=True, text=True, timeout=600).stdout
        ok = re.search(r"(\d+) 2xx", out)
        if not ok or int(ok.group(1)) != clients * repeat:
            sys.exit(f"upload_run.py: port {port}: not every upload answered 2xx:\n{out}")
    else:
        procs = [subprocess.Popen([*CLIENT_PIN, "curl", "-sS", "-F", f"f=@{src}", f"http://127.0.0.1:{port}/upload"],
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE) for _ in range(clients)]
        for p in procs:
            out, err = p.communicate(timeout=600)
            got = json.loads(out) if out else {}
            if p.returncode != 0 or got.get("size", 0) < size:
                sys.exit(f"upload_run.py: port {port}: curl {p.returncode} {out[:200]!r} {err[:200]!r}")
    return time.monotonic() - t0, children_cpu() - cpu0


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
    ap.add_argument("--client-cpus", help="CPUs for the client (taskset -c)")
    ap.add_argument("--repeat", type=int, default=3, help="files each h2load client posts in a round")
    ap.add_argument("--h2load", action="store_true", help="h2load instead of the sendfile client")
    ap.add_argument("--curl", action="store_true", help="one curl per upload instead of the sendfile client")
    a = ap.parse_args()
    client = "curl" if a.curl else "h2load" if a.h2load else "sendfile"
    if a.curl:
        a.repeat = 1
    if a.server_cpus:
        SERVER_PIN[:] = ["taskset", "-c", a.server_cpus]
    if a.client_cpus:
        CLIENT_PIN[:] = ["taskset", "-c", a.client_cpus]
        CLIENT_THREADS[0] = max(1, min(4, len(os.sched_getaffinity(0) & cpu_set(a.client_cpus))))
    tmp = tempfile.mkdtemp(prefix="tessaran-upload-bench-")
    src = os.path.join(tmp, "file.bin")
    with open(src, "wb") as f:
        f.write(os.urandom(a.mb << 20))
    form = None if a.curl else os.path.join(tmp, "form.bin")
    if client == "h2load":
        need("h2load")
    if form:
        make_form(src, form)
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
        if form:
            for name, port, _ in targets:
                check_once(port, form, os.path.getsize(form) if name == "uvicorn" else a.mb << 20)
                clear(name)
        time.sleep(1)
        idle = {name: rss_kib(p.pid) for name, _, p in targets}
        runs = {}
        for _ in range(a.rounds):
            for name, port, p in targets:
                peak = Peak(p.pid)
                cpu0 = cpu_seconds(p.pid)
                secs, client_cpu = round_trip(port, src, form, a.clients, a.mb << 20, a.repeat, client)
                gb = a.clients * a.repeat * a.mb / 1024
                cpu = (cpu_seconds(p.pid) - cpu0) / gb
                runs.setdefault(name, []).append((a.clients * a.repeat * a.mb / secs, peak.done(), cpu, client_cpu / gb))
                # The round's files go before the next round: left, they pile
                # up to several GB of dirty pages, and the later rounds of every
                # server pay for their writeback and reclaim (CPU per GB went
                # from 1.7 in the first round to 3-5 in the fifth).
                clear(name)
        print(f"uploads: {a.clients} clients x {a.repeat} x {a.mb} MB multipart by {client}, "
              f"{a.workers} workers, median of {a.rounds}")
        print(f"{'server':10} {'MB/s':>8} {'CPU s/GB':>9} {'client s/GB':>12} {'idle RSS MiB':>13} {'peak RSS MiB':>13}")
        med, cpu = {}, {}
        for name, v in runs.items():
            mbs = sorted(x[0] for x in v)[len(v) // 2]
            cpu[name] = sorted(x[2] for x in v)[len(v) // 2]
            client_s = sorted(x[3] for x in v)[len(v) // 2]
            peak = max(x[1] for x in v)
            med[name] = mbs
            print(f"{name:10} {mbs:8.0f} {cpu[name]:9.2f} {client_s:12.2f} {idle[name] / 1024:13.1f} {peak / 1024:13.1f}")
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
