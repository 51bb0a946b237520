"""Runs one script test: tpy on NAME.py, standard output compared with NAME.out.

A line "# exit: N" in the script sets the expected exit status (default 0);
lines "# env: NAME=VALUE" set variables of tpy's environment.
Usage: run_script.py TPY SCRIPT [normal|stress]
"""
import difflib
import os
import pathlib
import re
import subprocess
import sys


def main():
    tpy, script, mode = sys.argv[1], pathlib.Path(sys.argv[2]), sys.argv[3]
    expected = script.with_suffix(".out").read_text(encoding="utf-8")
    m = re.search(r"^# exit: (\d+)$", script.read_text(encoding="utf-8"), re.M)
    want_status = int(m.group(1)) if m else 0
    env = dict(os.environ)
    for name, value in re.findall(r"^# env: (\w+)=(.*)$", script.read_text(encoding="utf-8"), re.M):
        env[name] = value
    cmd = [tpy] + (["--stress"] if mode == "stress" else []) + [script.name]
    p = subprocess.run(cmd, cwd=script.parent, capture_output=True, timeout=100, env=env)
    out = p.stdout.decode("utf-8", "replace")
    ok = True
    if out != expected:
        ok = False
        sys.stdout.writelines(difflib.unified_diff(
            expected.splitlines(True), out.splitlines(True), "expected", "tpy"))
    if p.returncode != want_status:
        ok = False
        print(f"exit status {p.returncode}, expected {want_status}")
    if not ok:
        print("--- stderr ---")
        print(p.stderr.decode("utf-8", "replace"))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
