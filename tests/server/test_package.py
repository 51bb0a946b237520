"""The app-side package behaves the same on our runtime (tpy) as on CPython."""
import os
import subprocess

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
TPY = os.path.join(os.path.dirname(os.environ.get("TESSARAN_SERVER_BIN") or
                                   os.path.join(ROOT, "build", "release", "server", "x")), "..", "py", "tpy")
CHECK = os.path.join(HERE, "apps", "package_check.py")
PACKAGE = os.path.join(ROOT, "python")


def test_package_runs_the_same_on_tpy_and_cpython():
    env = dict(os.environ, PYTHONPATH=PACKAGE, TPY_PATH=PACKAGE)
    ours = subprocess.run([TPY, CHECK], capture_output=True, env=env, timeout=60)
    theirs = subprocess.run(["/usr/bin/python3", CHECK], capture_output=True, env=env, timeout=60)
    assert theirs.returncode == 0, theirs.stderr.decode()
    assert ours.returncode == 0, ours.stderr.decode()
    assert ours.stdout.decode() == theirs.stdout.decode()
    assert "info text 3" in ours.stdout.decode()
