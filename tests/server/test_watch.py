"""--watch: a change that loads restarts the server in place (same pid, one
process), one that does not load leaves the old app serving; files the
watch skips trigger nothing."""
import os
import signal
import subprocess
import time

import requests

from conftest import BIN, free_port

APP = '''from tessaran_server import App

app = App()


@app.get("/v")
def v(request):
    return {"v": VERSION}


VERSION = %d
'''


def wait_for(pred, timeout=10):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            if pred():
                return True
        except (requests.RequestException, OSError):
            pass
        time.sleep(0.05)
    return False


def children(pid):
    out = []
    for p in os.listdir("/proc"):
        if p.isdigit():
            try:
                with open(f"/proc/{p}/stat") as f:
                    if int(f.read().rsplit(")", 1)[1].split()[1]) == pid:
                        out.append(int(p))
            except OSError:
                pass
    return out


def test_watch_restarts_in_place_and_keeps_a_broken_change_out(tmp_path):
    app = tmp_path / "app.py"
    app.write_text(APP % 1)
    (tmp_path / "sub").mkdir()
    (tmp_path / "sub" / "helper.py").write_text("X = 1\n")
    (tmp_path / "__pycache__").mkdir()
    port = free_port()
    out = open(tmp_path / "out.txt", "w+")
    err = open(tmp_path / "err.txt", "w+")
    env = {k: v for k, v in os.environ.items() if not k.startswith("TESSARAN_SERVER_")}
    proc = subprocess.Popen([BIN, str(app), "--addr", f"127.0.0.1:{port}", "--workers", "2", "--watch",
                             "--log", "none"], stdout=out, stderr=err, env=env)
    base = f"http://127.0.0.1:{port}"
    try:
        assert wait_for(lambda: requests.get(base + "/v", timeout=2).json() == {"v": 1})
        # Skipped places and other file kinds trigger nothing.
        (tmp_path / "__pycache__" / "x.py").write_text("broken(")
        (tmp_path / "notes.txt").write_text("x")
        time.sleep(0.8)
        assert "restarting" not in open(tmp_path / "out.txt").read()
        # A change that does not load: reported once, the old app serves on.
        time.sleep(0.02)
        app.write_text(APP % 2 + "\nbroken(\n")
        assert wait_for(lambda: "does not load" in open(tmp_path / "err.txt").read())
        assert requests.get(base + "/v", timeout=2).json() == {"v": 1}
        # A change in a subdirectory that loads: one restart, same pid, no child.
        app.write_text(APP % 3)
        assert wait_for(lambda: requests.get(base + "/v", timeout=2).json() == {"v": 3}, 15)
        assert open(tmp_path / "out.txt").read().count("restarting") == 1
        assert proc.poll() is None
        assert children(proc.pid) == []
        (tmp_path / "sub" / "helper.py").write_text("X = 2\n")
        assert wait_for(lambda: open(tmp_path / "out.txt").read().count("restarting") == 2)
        assert wait_for(lambda: requests.get(base + "/v", timeout=2).json() == {"v": 3})
        assert children(proc.pid) == []
        proc.send_signal(signal.SIGINT)
        assert proc.wait(timeout=15) == 0
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    assert open(tmp_path / "err.txt").read().count("does not load") == 1
