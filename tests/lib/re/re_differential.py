"""The differential test of re: CPython's re against ours running on Node.

1. tpy runs run_cases.py on a table (cases.py or own.py) with the stand-in
   js recording every RegExp and searched string;
2. Node answers each recorded RegExp at every lastIndex of every string;
3. tpy runs the table again, the stand-in answering from Node's answers,
   and its output must equal CPython's on cases.py and own.out on own.py
   (where ours differs on purpose).
Usage: re_differential.py TPY [normal|stress]   (stress: own.py only, step 3
with --stress)
"""
import ast
import difflib
import json
import os
import pathlib
import subprocess
import sys
import tempfile

HERE = pathlib.Path(__file__).resolve().parent


def run_tpy(tpy, table, oracle_dir, stress=False):
    env = dict(os.environ, TPY_PATH=str(oracle_dir))
    cmd = [tpy] + (["--stress"] if stress else []) + [str(HERE / "run_cases.py"), table]
    p = subprocess.run(cmd, cwd=HERE, env=env, capture_output=True, timeout=300)
    if p.returncode != 0:
        sys.exit("tpy on %s failed (%d):\n%s" % (table, p.returncode, p.stderr.decode("utf-8", "replace")))
    return p.stdout.decode("utf-8")


def records_of(output):
    marker = "--- records ---\n"
    if marker not in output:
        sys.exit("the stand-in js recorded nothing")
    return [ast.literal_eval(line) for line in output.split(marker, 1)[1].splitlines()]


def as_match(answer):
    """Node's [texts, indices] (or None) as tuples for the oracle file."""
    if answer is None:
        return None
    return tuple(answer[0]), tuple(None if pair is None else tuple(pair) for pair in answer[1])


def ask_node(records):
    jobs = {}
    for r in records:
        job = jobs.setdefault((r[1], r[2]), {"source": r[1], "flags": r[2], "strings": []})
        if r[0] == "exec" and r[3] not in job["strings"]:
            job["strings"].append(r[3])
    jobs = list(jobs.values())
    node = os.environ.get("NODE", "node")
    p = subprocess.run([node, str(HERE / "node_exec.js")], input=json.dumps(jobs).encode(), capture_output=True,
                       timeout=300)
    if p.returncode != 0:
        sys.exit("node failed:\n" + p.stderr.decode("utf-8", "replace"))
    answers = json.loads(p.stdout)
    new = {}
    exec_ = {}
    for job, answer in zip(jobs, answers):
        key = (job["source"], job["flags"])
        new[key] = answer["error"]
        for s, per_index in answer["results"].items():
            exec_[key + (s,)] = [as_match(a) for a in per_index]
    return new, exec_


def compare(name, expected, got):
    if expected == got:
        print("%s: %d lines agree" % (name, expected.count("\n")))
        return True
    sys.stdout.writelines(difflib.unified_diff(expected.splitlines(True), got.splitlines(True),
                                               "expected", "tpy + node"))
    return False


def replay(tpy, table, stress):
    """table's output with the stand-in js answering from Node."""
    with tempfile.TemporaryDirectory() as tmp:
        tmp = pathlib.Path(tmp)
        new, exec_ = ask_node(records_of(run_tpy(tpy, table, tmp)))
        (tmp / "re_oracle.py").write_text("NEW = %r\nEXEC = %r\n" % (new, exec_), encoding="utf-8")
        print("%s: %d RegExps, oracle of %d bytes" % (table, len(new), (tmp / "re_oracle.py").stat().st_size))
        return run_tpy(tpy, table, tmp, stress)


def main():
    tpy = sys.argv[1]
    stress = len(sys.argv) > 2 and sys.argv[2] == "stress"
    ok = compare("own.py against own.out", (HERE / "own.out").read_text(encoding="utf-8"),
                 replay(tpy, "own", stress))
    if stress:
        # The collector-stress run covers the same code on the smaller table.
        return 0 if ok else 1
    cpython = subprocess.run(["/usr/bin/python3", str(HERE / "cases.py")], cwd=HERE, capture_output=True,
                             check=True).stdout.decode("utf-8")
    ok = compare("cases.py against CPython", cpython, replay(tpy, "cases", stress)) and ok
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
