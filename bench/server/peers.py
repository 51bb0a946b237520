"""The servers the server benchmarks compare, started side by side:
tessaran-server --serve, nginx and (when asked for) h2o with equivalent
configurations, and what the benchmarks read of their processes (RSS, CPU
time)."""
import os
import shutil
import socket
import subprocess
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
BIN = os.path.join(ROOT, "build", "release", "server", "tessaran-server")

# nginx writes its temporary files under the run's own folder (a format
# text, as the configurations that include it).
NGINX_TEMP_PATHS = """    client_body_temp_path {tmp}/body;
    proxy_temp_path {tmp}/proxy;
    fastcgi_temp_path {tmp}/fastcgi;
    uwsgi_temp_path {tmp}/uwsgi;
    scgi_temp_path {tmp}/scgi;
"""

NGINX_CONF = """
worker_processes {workers};
daemon off;
pid {tmp}/nginx.pid;
error_log {tmp}/nginx-error.log crit;
worker_rlimit_nofile 20000;
events {{ worker_connections 16384; }}
http {{
    access_log off;
    sendfile on;
    tcp_nopush on;
    keepalive_timeout 65;
    keepalive_requests 1000000;
    # tessaran keeps small files it read for up to 1 s; the same here.
    open_file_cache max=1024 inactive=20s;
    open_file_cache_valid 1s;
    types {{ text/html html; }}
""" + NGINX_TEMP_PATHS + """    server {{
        listen 127.0.0.1:{port};
        root {site};
    }}
    server {{
        listen 127.0.0.1:{h2port} http2;
        root {site};
    }}
}}
"""

# As tuned as nginx's: as many threads as workers, keep-alive as long, no
# access log, no connection cap below the benchmarks' counts. h2o reads files
# itself (no sendfile in this version); it takes h2c by prior knowledge on
# the same port.
H2O_CONF = """
user: nobody
num-threads: {workers}
error-log: {tmp}/h2o-error.log
max-connections: 40000
http1-request-timeout: 65
http2-idle-timeout: 65
file.dirlisting: OFF
file.send-compressed: OFF
listen:
  host: 127.0.0.1
  port: {port}
hosts:
  default:
    paths:
      /:
        file.dir: {site}
"""


def h2o_binary():
    return shutil.which("h2o") or ("/usr/sbin/h2o" if os.path.exists("/usr/sbin/h2o") else None)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_port(port):
    for _ in range(100):
        try:
            socket.create_connection(("127.0.0.1", port), timeout=0.2).close()
            return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError(f"nothing listens on {port}")


def stop_all(procs, timeout=15):
    """Ends the servers a benchmark started: a polite stop, then a kill."""
    for p in procs:
        p.terminate()
    for p in procs:
        try:
            p.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            p.kill()


def need(*tools):
    for tool in tools:
        if not shutil.which(tool) and not os.path.exists(f"/usr/sbin/{tool}"):
            raise SystemExit(f"{tool} is missing: bash scripts/install-deps bench")


class Peers:
    """Both servers on fresh ports, serving one 1 KiB index.html (and any
    extra files given); `pin` prefixes each server's command (taskset).
    tessaran serves HTTP/1.1 and HTTP/2 on one port; nginx on two."""

    def __init__(self, workers=4, files=None, extra_args=(), baseline=None, h2o=False, pin=()):
        need("nginx", *(("h2o",) if h2o else ()))
        self.tmp = tempfile.mkdtemp(prefix="tessaran-bench-")
        os.chmod(self.tmp, 0o755)
        self.site = os.path.join(self.tmp, "site")
        os.mkdir(self.site)
        files = dict(files or {})
        files.setdefault("index.html", b"<!doctype html><title>bench</title>" + b"x" * (1024 - 35))
        for name, data in files.items():
            with open(os.path.join(self.site, name), "wb") as f:
                f.write(data)
            os.chmod(os.path.join(self.site, name), 0o644)
        os.chmod(self.site, 0o755)
        self.tport, self.nport, self.n2port = free_port(), free_port(), free_port()

        def tessaran(binary, port):
            return subprocess.Popen(
                [*pin, binary, "--serve", self.site, "--addr", f"127.0.0.1:{port}", "--workers", str(workers),
                 "--log", "none", "--security-headers", "off", *extra_args],
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.tessaran = tessaran(BIN, self.tport)
        # An earlier build of tessaran-server, measured alongside.
        self.bport = free_port()
        self.baseline = tessaran(baseline, self.bport) if baseline else None
        conf = os.path.join(self.tmp, "nginx.conf")
        with open(conf, "w") as f:
            f.write(NGINX_CONF.format(workers=workers, tmp=self.tmp, port=self.nport, h2port=self.n2port,
                                      site=self.site))
        nginx = shutil.which("nginx") or "/usr/sbin/nginx"
        self.nginx = subprocess.Popen([*pin, nginx, "-c", conf, "-p", self.tmp], stdout=subprocess.DEVNULL,
                                      stderr=subprocess.DEVNULL)
        self.h2o = None
        self.hport = free_port()
        if h2o:
            conf = os.path.join(self.tmp, "h2o.conf")
            with open(conf, "w") as f:
                f.write(H2O_CONF.format(workers=workers, tmp=self.tmp, port=self.hport, site=self.site))
            self.h2o = subprocess.Popen([*pin, h2o_binary(), "-c", conf], stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        for p in (self.tport, self.nport, self.n2port) + ((self.bport,) if baseline else ()) + (
                (self.hport,) if h2o else ()):
            wait_port(p)
        # (name, HTTP/1.1 port, HTTP/2 port, main process)
        self.targets = (("tessaran", self.tport, self.tport, self.tessaran),) + (
            (("baseline", self.bport, self.bport, self.baseline),) if baseline else ()) + (
            ("nginx", self.nport, self.n2port, self.nginx),) + (
            (("h2o", self.hport, self.hport, self.h2o),) if h2o else ())
        # The peers' names, for the ratios.
        self.peer_names = ("nginx",) + (("h2o",) if h2o else ())

    def close(self):
        procs = [p for p in (self.tessaran, self.baseline, self.nginx, self.h2o) if p]
        for p in procs:
            p.terminate()
        for p in procs:
            try:
                p.wait(timeout=10)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def process_tree(pid):
    """pid and its children (nginx's workers)."""
    pids = [pid]
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    fields = f.read().rsplit(")", 1)[1].split()
                if int(fields[1]) == pid:
                    pids.append(int(entry))
            except OSError:
                pass
    return pids


def cpu_split(pid):
    """User and system CPU seconds of the process and its children."""
    tick = os.sysconf("SC_CLK_TCK")
    user = system = 0
    for p in process_tree(pid):
        try:
            with open(f"/proc/{p}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            user += int(fields[11])
            system += int(fields[12])
        except OSError:
            pass
    return user / tick, system / tick


def rss_kib(pid):
    """Resident memory of the process and its children, in KiB."""
    total = 0
    for p in process_tree(pid):
        try:
            with open(f"/proc/{p}/status") as f:
                for line in f:
                    if line.startswith("VmRSS:"):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total


def cpu_seconds(pid):
    """User and system CPU time of the process and its children."""
    tick = os.sysconf("SC_CLK_TCK")
    total = 0
    for p in process_tree(pid):
        try:
            with open(f"/proc/{p}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total += int(fields[11]) + int(fields[12])
        except OSError:
            pass
    return total / tick


def callgrind_instructions(binary, app, cwd, paths, count, out, env=None):
    """User-space instructions of one worker of ours under valgrind serving
    `app` while h2load sends `count` requests over `paths` (HTTP/1.1, 8
    connections); the whole run's total, start-up included (a caller
    subtracts two runs)."""
    port = free_port()
    proc = subprocess.Popen(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}", binary, app, "--addr",
                             f"127.0.0.1:{port}", "--workers", "1", "--log", "none", "--security-headers", "off"],
                            cwd=cwd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        for _ in range(600):
            try:
                socket.create_connection(("127.0.0.1", port), timeout=0.2).close()
                break
            except OSError:
                time.sleep(0.1)
        urls = [f"http://127.0.0.1:{port}{p}" for p in paths]
        h2 = subprocess.run(["h2load", "--h1", "-n", str(count), "-c", "8", "-t", "1", *urls],
                            capture_output=True, text=True, check=True).stdout
        ok = int(h2.split(" 2xx")[0].split()[-1]) if " 2xx" in h2 else 0
        if ok != count:
            raise RuntimeError(f"{ok} of {count} answered 2xx under valgrind:\n{h2}")
    finally:
        stop_all([proc], timeout=60)
    with open(out) as f:
        for line in f:
            if line.startswith("summary:") or line.startswith("totals:"):
                return int(line.split()[1])
    raise RuntimeError(f"no totals in {out}")

