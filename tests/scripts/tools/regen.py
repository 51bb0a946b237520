"""Remakes the .out of each script test from CPython (/usr/bin/python3).

Scripts holding the line "# expected: written by hand" keep their .out: they
test where this runtime differs from CPython on purpose.
Usage: regen.py [NAME.py ...]   (default: every script in the folder)
"""
import os
import pathlib
import subprocess
import sys

HAND = "# expected: written by hand"


def main():
    here = pathlib.Path(__file__).resolve().parent.parent
    scripts = [pathlib.Path(a).resolve() for a in sys.argv[1:]] or sorted(here.glob("*.py"))
    for s in scripts:
        if HAND in s.read_text(encoding="utf-8"):
            print(f"kept     {s.name}")
            continue
        # UTC, so time.strftime's %Z and %z read as this runtime writes them.
        p = subprocess.run(["/usr/bin/python3", s.name], cwd=s.parent, capture_output=True,
                           env={**os.environ, "TZ": "UTC"})
        s.with_suffix(".out").write_bytes(p.stdout)
        print(f"written  {s.name} (exit {p.returncode})")


if __name__ == "__main__":
    main()
