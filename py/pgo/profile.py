"""Makes the profile a release build of tpy's folders is compiled with.

Builds an instrumented tpy in a sub-build of the same sources (GEN),
runs the training programs with it (the programs of py/pgo/corpus and the
script tests of tests/scripts), and copies the counts it wrote beside the
objects of BUILD, where -fprofile-use looks for them. STAMP
names the instrumented tpy and training programs the counts came from: when
they are unchanged nothing is run again and the stamp keeps its time, so the
build recompiles nothing.

Usage: profile.py --source DIR --build DIR --gen DIR --stamp FILE --generator G --cxx CXX
                  --dirs "vm;compile;..."
The sub-build's job count is CMAKE_BUILD_PARALLEL_LEVEL (`make` sets it),
else at most 4: the build's own -j does not reach a command it runs, and
ninja's default would take every CPU of a shared machine. The training runs
as many programs side by side.
"""
import argparse
import concurrent.futures
import filecmp
import hashlib
import os
import pathlib
import re
import shutil
import subprocess
import sys
import time


def training_programs(source):
    corpus = sorted((source / "py" / "pgo" / "corpus").glob("*.py"))
    scripts = sorted((source / "tests" / "scripts").glob("*.py"))
    return corpus + scripts


def digest(tpy, programs, script):
    h = hashlib.sha256()
    h.update(tpy.read_bytes())
    for p in programs + [script]:
        h.update(str(p).encode() + b"\0" + p.read_bytes() + b"\0")
    return h.hexdigest()


def run_one(tpy, program):
    text = program.read_text(encoding="utf-8")
    env = dict(os.environ)
    for name, value in re.findall(r"^# env: (\w+)=(.*)$", text, re.M):
        env[name] = value
    start = time.monotonic()
    try:
        # A program's exit status does not matter here: its counts do.
        subprocess.run([str(tpy), program.name], cwd=program.parent, env=env,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=120)
    except subprocess.TimeoutExpired:
        print(f"profile.py: {program} timed out", file=sys.stderr)
    return time.monotonic() - start


def jobs():
    level = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", "")
    return int(level) if level.isdigit() and int(level) > 0 else min(os.cpu_count() or 1, 4)


def main():
    ap = argparse.ArgumentParser()
    for opt in ("source", "build", "gen", "stamp", "generator", "cxx", "dirs"):
        ap.add_argument("--" + opt, required=True)
    a = ap.parse_args()
    source, build, gen = pathlib.Path(a.source), pathlib.Path(a.build), pathlib.Path(a.gen)
    dirs = a.dirs.split(";")

    if not (gen / "CMakeCache.txt").exists():
        subprocess.run(["cmake", "-S", str(source), "-B", str(gen), "-G", a.generator,
                        "-DCMAKE_BUILD_TYPE=Release", "-DCMAKE_CXX_COMPILER=" + a.cxx,
                        "-DTESSARAN_PGO_STAGE=generate", "-DTESSARAN_BENCH=OFF"],
                       check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", str(gen), "--target", "tpy", "--parallel", str(jobs())], check=True)
    tpy = gen / "py" / "tpy"

    programs = training_programs(source)
    key = digest(tpy, programs, pathlib.Path(__file__))
    stamp = pathlib.Path(a.stamp)
    if stamp.exists() and stamp.read_text() == key:
        return 0

    # Counts add up over runs: each training starts from none.
    for d in dirs:
        for f in (gen / d).rglob("*.gcda"):
            f.unlink()
    start = time.monotonic()
    with concurrent.futures.ThreadPoolExecutor(jobs()) as pool:
        list(pool.map(lambda p: run_one(tpy, p), programs))
    print(f"profile.py: {len(programs)} training programs in {time.monotonic() - start:.1f}s")

    for d in dirs:
        for f in (gen / d).rglob("*.gcda"):
            dest = build / f.relative_to(gen)
            if dest.exists() and filecmp.cmp(f, dest, shallow=False):
                continue
            dest.parent.mkdir(parents=True, exist_ok=True)
            shutil.copyfile(f, dest)
        # Counts of objects the instrumented tpy no longer has.
        for f in (build / d).rglob("*.gcda"):
            if not (gen / f.relative_to(build)).exists():
                f.unlink()
    stamp.parent.mkdir(parents=True, exist_ok=True)
    stamp.write_text(key)
    return 0


if __name__ == "__main__":
    sys.exit(main())
