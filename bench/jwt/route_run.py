#!/usr/bin/python3
"""An HS256-protected route against the same route open, on one
tessaran-server with 4 workers, same run: requests/s by wrk (HTTP/1.1,
keep-alive), each route measured three times in turn, best of each.
Answers are checked first. Goal: the protected route within 10 % of the open one.

usage: /usr/bin/python3 bench/jwt/route_run.py [--seconds 5] [--bin build/release/server/tessaran-server]
"""
import argparse, os, re, subprocess, sys, time, urllib.request

import jwt

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "server"))
from peers import free_port, stop_all, wait_port  # noqa: E402

ap = argparse.ArgumentParser()
ap.add_argument("--seconds", type=int, default=5)
ap.add_argument("--bin", default="build/release/server/tessaran-server")
args = ap.parse_args()

app = os.path.join(os.path.dirname(os.path.abspath(__file__)), "apps", "route_app.py")
port = free_port()
server = subprocess.Popen([args.bin, app, "--addr", f"127.0.0.1:{port}", "--workers", "4", "--log", "none"],
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
try:
    wait_port(port)
    token = jwt.encode({"sub": "bench", "exp": int(time.time()) + 3600}, "a secret of the benchmark",
                       algorithm="HS256")
    auth = "Authorization: Bearer " + token
    for path, header in [("/open", None), ("/jwt", auth)]:
        req = urllib.request.Request(f"http://127.0.0.1:{port}{path}")
        if header:
            req.add_header(*header.split(": ", 1))
        assert urllib.request.urlopen(req).read() == b'{"ok": true}', path
    best = {"/open": 0.0, "/jwt": 0.0}
    for _ in range(3):
        for path in best:
            cmd = ["wrk", "-t", "4", "-c", "64", "-d", f"{args.seconds}s"]
            if path == "/jwt":
                cmd += ["-H", auth]
            out = subprocess.run(cmd + [f"http://127.0.0.1:{port}{path}"], capture_output=True, text=True).stdout
            rate = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))
            if "Non-2xx" in out:
                raise SystemExit(f"{path}: non-2xx answers\n{out}")
            best[path] = max(best[path], rate)
    print(f"open route  {best['/open']:10.0f} requests/s")
    print(f"HS256 route {best['/jwt']:10.0f} requests/s")
    print(f"overhead    {100 * (1 - best['/jwt'] / best['/open']):9.1f} %")
finally:
    stop_all([server])
