"""os.environ is the environment tpy started with, in its order, also when
that environment is empty.

Run as: os_environ.py PATH_TO_TPY
"""
import os
import subprocess
import sys
import tempfile

SCRIPT = 'import os\nprint(os.environ, os.getenv("B"), os.getenv("NONE", "default"))\n'

CASES = [
    ({}, "{} None default\n"),
    ({"A": "1", "B": "two"}, "{'A': '1', 'B': 'two'} two default\n"),
]


def main():
    tpy = os.path.abspath(sys.argv[1])
    failures = 0
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "env.py")
        with open(path, "w") as f:
            f.write(SCRIPT)
        for env, want in CASES:
            # The sanitizer build needs its options; they come last and are
            # taken out of what the script printed.
            if "ASAN_OPTIONS" in os.environ:
                env = dict(env, ASAN_OPTIONS=os.environ["ASAN_OPTIONS"])
            p = subprocess.run([tpy, path], env=env, capture_output=True, timeout=60)
            got = p.stdout.decode()
            shown = {k: v for k, v in env.items() if k != "ASAN_OPTIONS"}
            if "ASAN_OPTIONS" in env:
                got = got.replace(", 'ASAN_OPTIONS': '%s'" % env["ASAN_OPTIONS"], "")
                got = got.replace("{'ASAN_OPTIONS': '%s'}" % env["ASAN_OPTIONS"], "{}")
            if p.returncode != 0 or got != want:
                failures += 1
                print(f"environment {shown}: got {got!r} (exit {p.returncode}), want {want!r}")
                print(p.stderr.decode())
    print(f"{len(CASES)} cases, {failures} failing")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
