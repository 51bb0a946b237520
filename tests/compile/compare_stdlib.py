#!/usr/bin/python3
"""Compares our parser's tree with CPython's over the standard library.

Usage: compare_stdlib.py AST_DUMP [LIBDIR]

Every .py file under LIBDIR (default /usr/lib/python3.11) is parsed by
CPython's ast module and by AST_DUMP; both are turned into the same dump
(pre-order, "depth kind start end [value]", children sorted by start offset,
absolute UTF-8 byte offsets) and must agree line for line.

Deliberate differences, handled here rather than listed per file:
- Inside f-strings, CPython 3.11 gives literal parts and replacement fields the
  range of the whole string; we give each its own range (as 3.12+ does), so
  those nodes are compared by kind and value only, not by range.
The files under cases/ (valid 3.11 code exercising rare constructs, CRLF,
a BOM, tabs, continuations) are compared the same way. Then the files under
newsyntax/ (syntax newer than 3.11) are dumped and
compared with their hand-written .dump files.

Exclusions: none of the files of Debian's python3.11 need one. The walk
skips site-packages and dist-packages (not the standard library) and
__pycache__; EXCLUDE below is where a deliberately invalid test file would be
listed with its reason.
"""
import ast
import multiprocessing
import os
import subprocess
import sys

EXCLUDE = {
    # path relative to LIBDIR: reason
}

HERE = os.path.dirname(os.path.abspath(__file__))


def line_starts(src):
    starts = [0]
    i, n = 0, len(src)
    while i < n:
        c = src[i]
        if c == 10:
            starts.append(i + 1)
        elif c == 13 and (i + 1 >= n or src[i + 1] != 10):
            starts.append(i + 1)
        i += 1
    if src.startswith(b"\xef\xbb\xbf"):
        starts[0] = 3
    return starts


POSITIONLESS = (ast.arguments, ast.comprehension, ast.withitem, ast.match_case)


def cpython_dump(src):
    tree = ast.parse(src)
    ls = line_starts(src)
    out = []

    def off(line, col):
        return ls[line - 1] + col

    def kids(node):
        res = []
        for c in ast.iter_child_nodes(node):
            if isinstance(c, POSITIONLESS):
                res.extend(kids(c))
            elif hasattr(c, "lineno"):
                res.append(c)
        return res

    def rng(n):
        return off(n.lineno, n.col_offset), off(n.end_lineno, n.end_col_offset)

    def value(n):
        if isinstance(n, ast.Constant):
            if isinstance(n.value, str):
                return " s:" + n.value.encode("utf-8", "surrogatepass").hex()
            if isinstance(n.value, bytes):
                return " b:" + n.value.hex()
        return ""

    def dump(n, depth, fpart):
        name = type(n).__name__
        name = {"alias": "Alias", "arg": "Arg", "keyword": "Keyword"}.get(name, name)
        if fpart:
            out.append("%d %s * *%s" % (depth, name, value(n)))
        else:
            s, e = rng(n)
            out.append("%d %s %d %d%s" % (depth, name, s, e, value(n)))
        if isinstance(n, ast.JoinedStr):
            for c in n.values:
                dump(c, depth + 1, True)
            return
        if isinstance(n, ast.FormattedValue):
            dump(n.value, depth + 1, False)
            if n.format_spec is not None:
                dump(n.format_spec, depth + 1, True)
            return
        ks = kids(n)
        ks.sort(key=lambda c: (rng(c)[0], -rng(c)[1]))
        for c in ks:
            dump(c, depth + 1, False)

    ks = kids(tree)
    for c in ks:
        dump(c, 0, False)
    return out


def ours(dumper, paths):
    r = subprocess.run([dumper] + paths, capture_output=True, check=False)
    if r.returncode != 0:
        raise RuntimeError("dump failed: %s" % r.stderr.decode(errors="replace"))
    res = {}
    cur = None
    for line in r.stdout.decode("utf-8", "replace").splitlines():
        if line.startswith("== "):
            cur = line[3:]
            res[cur] = []
        else:
            res[cur].append(line)
    return res


def check_chunk(args):
    dumper, paths = args
    mine = ours(dumper, paths)
    problems = []
    for p in paths:
        with open(p, "rb") as f:
            src = f.read()
        want = cpython_dump(src)
        got = mine.get(p, ["ERROR missing"])
        if got != want:
            for i, (a, b) in enumerate(zip(want, got + [""] * len(want))):
                if a != b:
                    problems.append("%s: line %d of dump\n  cpython: %s\n  ours:    %s" % (p, i + 1, a, b))
                    break
            else:
                problems.append("%s: dump lengths differ (%d vs %d)" % (p, len(want), len(got)))
    return problems


def newsyntax(dumper):
    d = os.path.join(HERE, "newsyntax")
    problems = []
    files = sorted(f for f in os.listdir(d) if f.endswith(".py"))
    if not files:
        return problems, 0
    mine = ours(dumper, [os.path.join(d, f) for f in files])
    for f in files:
        with open(os.path.join(d, f[:-3] + ".dump")) as fh:
            want = fh.read().splitlines()
        got = mine[os.path.join(d, f)]
        if got != want:
            problems.append("newsyntax/%s differs:\n  want: %s\n  got:  %s" % (
                f, "\n        ".join(want[:5]), "\n        ".join(got[:5])))
    return problems, len(files)


def main():
    dumper = sys.argv[1]
    libdir = sys.argv[2] if len(sys.argv) > 2 else "/usr/lib/python3.11"
    paths = []
    for root, dirs, files in os.walk(libdir):
        dirs[:] = sorted(x for x in dirs if x not in ("site-packages", "dist-packages", "__pycache__"))
        for f in sorted(files):
            if f.endswith(".py"):
                p = os.path.join(root, f)
                if os.path.relpath(p, libdir) not in EXCLUDE:
                    paths.append(p)
    # our own 3.11-valid files of rarely used constructs, checked the same way
    cases = os.path.join(HERE, "cases")
    paths += [os.path.join(cases, f) for f in sorted(os.listdir(cases)) if f.endswith(".py")]
    chunks = [paths[i:i + 20] for i in range(0, len(paths), 20)]
    with multiprocessing.Pool(max(2, os.cpu_count() or 2)) as pool:
        results = pool.map(check_chunk, [(dumper, c) for c in chunks])
    problems = [p for r in results for p in r]
    more, nnew = newsyntax(dumper)
    problems += more
    for p in problems:
        print(p)
    print("%d stdlib and case files, %d newer-syntax files, %d mismatches" % (len(paths), nnew, len(problems)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
