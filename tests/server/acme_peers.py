"""The ACME peers of the end-to-end tests: Debian's pebble (with its own TLS
certificate made here, its http-01 port pointed at our side listener, and
pebble-challtestsrv as its DNS, answering 127.0.0.1 for every name) and the
helpers that wait for the server's events. Every process is stopped by its
pid."""
import json
import os
import shutil
import socket
import ssl
import subprocess
import threading
import time
import urllib.request

from conftest import free_port  # noqa: F401 (the tests take it from here)
from tls_certs import CertAuthority




def wait_port(port, proc, what, timeout=15):
    deadline = time.time() + timeout
    while time.time() < deadline:
        if proc.poll() is not None:
            raise RuntimeError(f"{what} ended: {proc.communicate()}")
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1):
                return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError(f"{what} did not listen on {port}")


class Pebble:
    """pebble on free loopback ports; http01_port is where it validates."""

    def __init__(self, workdir, http01_port, env=None):
        self.dir = str(workdir)
        os.makedirs(self.dir, exist_ok=True)
        self.tls = CertAuthority(os.path.join(self.dir, "tls"))
        cert, key = self.tls.leaf("pebble", "ec", sans=("localhost", "IP:127.0.0.1"))
        self.acme_root = self.tls.root  # what --acme-root names
        self.port = free_port()
        self.mgmt = free_port()
        self.dns_port = free_port(socket.SOCK_DGRAM)
        config = {"pebble": {
            "listenAddress": f"127.0.0.1:{self.port}",
            "managementListenAddress": f"127.0.0.1:{self.mgmt}",
            "certificate": cert, "privateKey": key,
            "httpPort": http01_port, "tlsPort": free_port(),
            "ocspResponderURL": "", "externalAccountBindingRequired": False}}
        conf = os.path.join(self.dir, "pebble.json")
        with open(conf, "w") as f:
            json.dump(config, f)
        self.dns = subprocess.Popen(
            ["pebble-challtestsrv", "-dns01", f"127.0.0.1:{self.dns_port}", "-http01", "", "-https01", "",
             "-tlsalpn01", "", "-management", f"127.0.0.1:{free_port()}", "-defaultIPv4", "127.0.0.1",
             "-defaultIPv6", ""],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        full_env = dict(os.environ)
        full_env.update({"PEBBLE_VA_NOSLEEP": "1", "PEBBLE_WFE_NONCEREJECT": "0"})
        full_env.update(env or {})
        self.log_path = os.path.join(self.dir, "pebble.log")
        self.log = open(self.log_path, "w")
        self.proc = subprocess.Popen(
            ["pebble", "-config", conf, "-dnsserver", f"127.0.0.1:{self.dns_port}", "-strict=false"],
            stdout=self.log, stderr=subprocess.STDOUT, env=full_env)
        wait_port(self.port, self.proc, "pebble")
        wait_port(self.mgmt, self.proc, "pebble management")
        self.directory = f"https://localhost:{self.port}/dir"

    def _mgmt_get(self, path):
        ctx = ssl.create_default_context(cafile=self.acme_root)
        with urllib.request.urlopen(f"https://localhost:{self.mgmt}{path}", context=ctx, timeout=10) as r:
            return r.read().decode()

    def issuer_root(self):
        """pebble's issuing root (made afresh at each start), as PEM."""
        return self._mgmt_get("/roots/0")

    def log_text(self):
        self.log.flush()
        with open(self.log_path) as f:
            return f.read()

    def stop(self):
        for p in (self.proc, self.dns):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        self.log.close()


class Gate:
    """A TCP forwarder on its own port that holds every connection until
    opened, so a test can act while the CA's validation waits."""

    def __init__(self, target_port):
        self.target = target_port
        self.opened = threading.Event()
        self.held = threading.Event()  # set once a connection waits
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(16)
        self.port = self.sock.getsockname()[1]
        threading.Thread(target=self._accept, daemon=True).start()

    def open(self):
        self.opened.set()

    def _accept(self):
        while True:
            try:
                c, _ = self.sock.accept()
            except OSError:
                return
            threading.Thread(target=self._serve, args=(c,), daemon=True).start()

    def _serve(self, c):
        self.held.set()
        self.opened.wait(60)
        try:
            u = socket.create_connection(("127.0.0.1", self.target), timeout=10)
        except OSError:
            c.close()
            return

        def pump(a, b):
            try:
                while True:
                    d = a.recv(65536)
                    if not d:
                        break
                    b.sendall(d)
            except OSError:
                pass
            finally:
                for s in (a, b):
                    try:
                        s.shutdown(socket.SHUT_RDWR)
                    except OSError:
                        pass

        threading.Thread(target=pump, args=(u, c), daemon=True).start()
        pump(c, u)

    def close(self):
        self.sock.close()


def main():
    """For the C++ tests: pebble validating on argv[1], its directory URL and
    the root for --acme-root on one line of standard output; stops when
    standard input ends or on SIGTERM."""
    import signal
    import sys
    import tempfile
    work = tempfile.mkdtemp(prefix="pebble-")
    pebble = Pebble(work, int(sys.argv[1]))

    def stop(*_):
        pebble.stop()
        shutil.rmtree(work, ignore_errors=True)
        sys.exit(0)

    signal.signal(signal.SIGTERM, stop)
    print(pebble.directory, pebble.acme_root, flush=True)
    sys.stdin.read()
    stop()


if __name__ == "__main__":
    main()
