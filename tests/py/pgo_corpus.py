"""The training programs of the profile-guided build run under tpy and print
what CPython prints. The build ignores how a training run ends, so a program
that stopped running (a feature it uses broke, a module went away) would
quietly take its part of the profile with it.

Run as: pgo_corpus.py PATH_TO_TPY CORPUS_DIR
"""
import os
import pathlib
import subprocess
import sys

PYTHON = "/usr/bin/python3"


def run(cmd, cwd):
    p = subprocess.run(cmd, cwd=cwd, capture_output=True, timeout=120)
    return p.returncode, p.stdout.decode("utf-8", "replace"), p.stderr.decode("utf-8", "replace")


def main():
    tpy = os.path.abspath(sys.argv[1])
    programs = sorted(pathlib.Path(sys.argv[2]).glob("*.py"))
    if not programs:
        print(f"no training programs in {sys.argv[2]}")
        return 1
    failures = 0
    for prog in programs:
        want = run([PYTHON, prog.name], prog.parent)
        got = run([tpy, prog.name], prog.parent)
        if want[0] != 0:
            failures += 1
            print(f"{prog.name}: CPython exits {want[0]}\n{want[2]}")
        elif got[:2] != want[:2]:
            failures += 1
            print(f"{prog.name}: tpy exits {got[0]}, printed\n{got[1]}\nCPython printed\n{want[1]}\n{got[2]}")
    print(f"{len(programs)} training programs, {failures} failing")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
