"""A file compiled by tpy imports as host bytecode and prints what the
plain run prints.

Run as: compile_import.py TPY TBC_IMPORT SCRIPT.py
"""
import os
import subprocess
import sys
import tempfile

tpy, tbc_import, script = sys.argv[1:4]
run = subprocess.run([tpy, script], capture_output=True, timeout=60)
with tempfile.TemporaryDirectory() as d:
    out = os.path.join(d, "m.tbc")
    made = subprocess.run([tpy, "--compile", out, script], capture_output=True, timeout=60)
    imported = subprocess.run([tbc_import, out, "m"], capture_output=True, timeout=60)
    with open(out, "rb") as f:
        magic = f.read(4)
failures = []
if run.returncode != 0 or not run.stdout:
    failures.append(f"plain run: status {run.returncode}, stdout {run.stdout!r}, stderr {run.stderr!r}")
if made.returncode != 0 or made.stdout or made.stderr:
    failures.append(f"compile: status {made.returncode}, {made.stdout!r}, {made.stderr!r}")
if magic != b"TBC2":
    failures.append(f"magic {magic!r}")
lines = imported.stdout.decode().splitlines(True)
if imported.returncode != 0 or len(lines) != 3 or lines[1].encode() != run.stdout or \
        lines[2] != "imported m from host bytecode\n":
    failures.append(f"import: status {imported.returncode}, stdout {imported.stdout!r}, stderr {imported.stderr!r}")
if failures:
    print("\n".join(failures))
    sys.exit(1)
print("ok")
