"""Run inside a fresh network namespace (unshare -rn): gives the loopback
device the address 203.0.113.1, which is not a local address, so that a
client connecting from it is a peer the server must not take forwarding
headers from. Prints one JSON object with what each scenario saw."""
import json
import os
import socket
import subprocess
import sys
import time

BIN = os.environ["TESSARAN_SERVER_BIN"]
APP = os.path.join(os.path.dirname(os.path.abspath(__file__)), "apps", "guarded.py")
FAR = "203.0.113.1"


def setup():
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    subprocess.run(["ip", "addr", "add", FAR + "/32", "dev", "lo"], check=True)


def start(port, *args):
    env = {k: v for k, v in os.environ.items() if not k.startswith("TESSARAN_SERVER_")}
    p = subprocess.Popen([BIN, APP, "--addr", f"{FAR}:{port}", "--workers", "1", "--log", "none", *args],
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env)
    deadline = time.time() + 20
    while True:
        try:
            with socket.create_connection((FAR, port), timeout=1):
                return p
        except OSError:
            if p.poll() is not None or time.time() > deadline:
                raise RuntimeError("server did not start: " + p.stderr.read().decode())
            time.sleep(0.05)


def get(port, path, source, forwarded=None):
    """Status and retry-after of one GET sent from the given source address."""
    s = socket.create_connection((FAR, port), timeout=10, source_address=(source, 0))
    head = f"GET {path} HTTP/1.1\r\nhost: x\r\nconnection: close\r\n"
    if forwarded:
        head += f"x-forwarded-for: {forwarded}\r\n"
    s.sendall((head + "\r\n").encode())
    data = b""
    while True:
        chunk = s.recv(65536)
        if not chunk:
            break
        data += chunk
    s.close()
    lines = data.split(b"\r\n\r\n", 1)[0].decode().split("\r\n")
    headers = dict(line.lower().split(": ", 1) for line in lines[1:])
    return [int(lines[0].split()[1]), headers.get("retry-after")]


def stop(p):
    p.terminate()
    p.wait(timeout=30)
    return p.stderr.read().decode()


def main():
    setup()
    out = {}
    # Bans: a probe that claims a local address is the far peer's own.
    p = start(8081, "--ban", "--trust-proxy", "--ban-for", "60s", "--rate-limit", "3/min")
    out["probe_claiming_local"] = get(8081, "/.git/config", FAR, "127.0.0.1")
    out["far_after_ban"] = get(8081, "/", FAR, "10.9.9.9")
    out["trusted_peer_forwarding"] = get(8081, "/", "127.0.0.1", "198.51.100.20")
    out["ban_stderr"] = stop(p)
    # Rate limits: invented addresses do not spread the far peer's requests.
    p = start(8082, "--trust-proxy", "--rate-limit", "3/min")
    out["spread"] = [get(8082, "/", FAR, f"198.51.100.{i}")[0] for i in range(1, 6)]
    stop(p)
    # Allow-lists: a claimed allowed or local address does not let it in.
    p = start(8083, "--trust-proxy", "--allow", "198.51.100.0/24")
    out["allow_claimed_range"] = get(8083, "/", FAR, "198.51.100.7")[0]
    out["allow_claimed_local"] = get(8083, "/", FAR, "127.0.0.1")[0]
    out["allow_trusted_peer"] = get(8083, "/", "127.0.0.1", "198.51.100.7")[0]
    stop(p)
    print(json.dumps(out))


if __name__ == "__main__":
    sys.exit(main())
