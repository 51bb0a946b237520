"""tpy's command line: usage errors, unreadable files, compile errors,
uncaught exceptions, SystemExit codes and --compile output.

Run as: command_line.py PATH_TO_TPY
"""
import os
import subprocess
import sys
import tempfile

TPY = sys.argv[1]
USAGE = "usage: tpy [--stress] [--docstrings] [--compile OUT.tbc] FILE.py\n"
failures = []


def run(args, cwd, env_extra=None):
    env = dict(os.environ)
    env.pop("TPY_PATH", None)
    env.update(env_extra or {})
    p = subprocess.run([TPY] + args, cwd=cwd, capture_output=True, env=env, timeout=60)
    return p.returncode, p.stdout.decode("utf-8", "replace"), p.stderr.decode("utf-8", "replace")


def check(name, got, want):
    if got != want:
        failures.append(f"{name}: got {got!r}, want {want!r}")


with tempfile.TemporaryDirectory() as d:
    def write(name, data):
        path = os.path.join(d, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data.encode() if isinstance(data, str) else data)
        return path

    write("ok.py", "x = 1\n")
    write("raise.py", "x = 1\nraise ValueError('boom')\n")
    write("syntax.py", "x = (\n")
    write("bad.py", b"x = '\xff'\n")
    write("doc.py", "'''the doc'''\nx = 1\n")
    write("lib/helper.py", "value = 7\n")
    write("argv.py", "import sys\nf, x, y = sys.argv\n"
          "if f != 'argv.py' or x != 'a' or y != 'b':\n    raise SystemExit(9)\n")
    write("rundoc.py", '"""the doc"""\nif __doc__ != "the doc":\n    raise SystemExit(9)\n')
    write("usehelper.py", "import helper\nif helper.value != 7:\n    raise ValueError('wrong')\n")
    write("sur.py", b"x = 1\n# \xed\xa0\x80\n")
    write("overlong.py", b"# \xc0\xaf\n")
    write("truncated.py", b"x = '\xe2\x82'\n")
    write("tb.py", "def inner():\n    raise KeyError('k')\n\n\ndef outer():\n    inner()\n\n\n"
          "print('partial')\nouter()\n")
    write("interrupt.py", "raise KeyboardInterrupt\n")
    write("subexit.py", "class Done(SystemExit):\n    pass\n\n\nraise Done(7)\n")
    write("in_except.py", "try:\n    raise ValueError('first')\nexcept ValueError:\n    raise SystemExit(6)\n")
    os.symlink(os.path.join(d, "no_target.py"), os.path.join(d, "broken.py"))
    for code, src in [("sys3", "5"), ("systext", "'bye'"), ("sysnone", ""), ("sysNone", "None"),
                      ("sysfalse", "False")]:
        write(f"sysexit_{code}.py", f"import sys\nprint('out')\nsys.exit({src})\nprint('after')\n")
    for code, src in [("3", "3"), ("text", "'text'"), ("none", ""), ("true", "True"),
                      ("false", "False"), ("big", "4294967298"), ("neg", "-1")]:
        write(f"exit_{code}.py", f"raise SystemExit({src})\n")

    # (name, arguments, status, stderr; None for stderr = not checked exactly)
    cases = [
        ("no arguments", [], 2, USAGE),
        ("--stress alone", ["--stress"], 2, USAGE),
        ("--compile OUT without FILE", ["--compile", "o.tbc"], 2, USAGE),
        ("--compile last", ["ok.py", "--compile"], 2, USAGE),
        ("--compile takes --stress's place", ["--compile", "--stress", "ok.py"], 2, USAGE),
        ("unknown option is FILE", ["--bogus"], 2, "tpy: --bogus: No such file or directory\n"),
        ("missing file", ["nope.py"], 2, "tpy: nope.py: No such file or directory\n"),
        ("directory", ["lib"], 2, None),
        ("not UTF-8", ["bad.py"], 2, "tpy: bad.py: stream did not contain valid UTF-8\n"),
        ("syntax error", ["syntax.py"], 1, None),
        ("normal run", ["ok.py"], 0, ""),
        ("stress after FILE", ["ok.py", "--stress", "a", "b"], 0, ""),
        ("sys.argv without the options", ["argv.py", "a", "--stress", "b", "--docstrings"], 0, ""),
        ("sys.argv of other lengths", ["argv.py", "a", "b", "c"], 1, None),
        ("docstring kept in a run", ["rundoc.py"], 0, ""),
        ("uncaught exception", ["raise.py"], 1,
         'Traceback (most recent call last):\n  File "raise.py", line 2, in <module>\n'
         "ValueError: boom\n"),
        ("SystemExit(3)", ["exit_3.py"], 3, ""),
        ("SystemExit text", ["exit_text.py"], 1, ""),
        ("SystemExit()", ["exit_none.py"], 0, ""),
        ("SystemExit(True)", ["exit_true.py"], 1, ""),
        ("SystemExit(False)", ["exit_false.py"], 0, ""),
        ("SystemExit low 32 bits", ["exit_big.py"], 2, ""),
        ("SystemExit(-1)", ["exit_neg.py"], 255, ""),
        ("SystemExit while handling another", ["in_except.py"], 6, ""),
        ("a subclass of SystemExit", ["subexit.py"], 7, ""),
        ("surrogate bytes", ["sur.py"], 2, "tpy: sur.py: stream did not contain valid UTF-8\n"),
        ("overlong bytes", ["overlong.py"], 2, "tpy: overlong.py: stream did not contain valid UTF-8\n"),
        ("truncated sequence", ["truncated.py"], 2, "tpy: truncated.py: stream did not contain valid UTF-8\n"),
        ("dangling link", ["broken.py"], 2, "tpy: broken.py: No such file or directory\n"),
        ("--stress= is no option", ["--stress=1"], 2, "tpy: --stress=1: No such file or directory\n"),
        ("uncaught KeyboardInterrupt", ["interrupt.py"], 1,
         'Traceback (most recent call last):\n  File "interrupt.py", line 1, in <module>\nKeyboardInterrupt\n'),
    ]
    for name, args, status, err in cases:
        rc, out, e = run(args, d)
        check(name + " status", rc, status)
        if err is not None:
            check(name + " stderr", e, err)
        check(name + " stdout", out, "")

    # sys.exit: the code is the status, nothing on stderr, and what was
    # printed before stays on stdout.
    for code, status in [("sys3", 5), ("systext", 1), ("sysnone", 0), ("sysNone", 0), ("sysfalse", 0)]:
        check(f"sys.exit {code}", run([f"sysexit_{code}.py"], d), (status, "out\n", ""))

    # A traceback goes to stderr, innermost call last; stdout keeps its output.
    check("traceback", run(["tb.py"], d),
          (1, "partial\n", 'Traceback (most recent call last):\n  File "tb.py", line 10, in <module>\n'
                           '  File "tb.py", line 6, in outer\n  File "tb.py", line 2, in inner\n'
                           "KeyError: 'k'\n"))
    check("traceback names FILE as written", run([os.path.join(".", "tb.py")], d)[2].count('File "./tb.py"'), 3)

    # A file without read permission (meaningless for root, who reads anyway).
    if os.geteuid() != 0:
        locked = write("locked.py", "x = 1\n")
        os.chmod(locked, 0)
        check("unreadable file", run(["locked.py"], d), (2, "", "tpy: locked.py: Permission denied\n"))

    rc, _, e = run(["syntax.py"], d)
    if not e.startswith("SyntaxError: ") or "syntax.py" not in e or not e.endswith("\n"):
        failures.append(f"syntax error message: {e!r}")
    rc, _, e = run(["lib"], d)
    if not e.startswith("tpy: lib: "):
        failures.append(f"directory message: {e!r}")

    # Search directories: FILE's own, then TPY_PATH's non-empty entries.
    check("module beside FILE", run(["lib/helper.py"], d)[0], 0)
    check("module on TPY_PATH", run(["usehelper.py"], d, {"TPY_PATH": "::nowhere:lib:"})[:3],
          (0, "", ""))
    check("module not found", run(["usehelper.py"], d)[0], 1)

    # --compile writes a TBC2 image and nothing else.
    rc, out, e = run(["--compile", "out.tbc", "raise.py", "extra"], d)
    check("compile status", (rc, out, e), (0, "", ""))
    with open(os.path.join(d, "out.tbc"), "rb") as f:
        image = f.read()
    check("compile magic", image[:4], b"TBC2")
    check("compile did not run the file", b"boom" in image, True)
    rc, _, e = run(["--compile", "bad.tbc", "syntax.py"], d)
    check("compile error status", rc, 1)
    check("no file after a compile error", os.path.exists(os.path.join(d, "bad.tbc")), False)
    rc, _, e = run(["--compile", os.path.join(d, "no/such/dir/o.tbc"), "ok.py"], d)
    if rc == 0 or "o.tbc" not in e:
        failures.append(f"unwritable OUT: status {rc}, stderr {e!r}")

    # Docstrings: kept in a compiled file only with --docstrings.
    run(["--compile", "plain.tbc", "doc.py"], d)
    run(["--compile", "docs.tbc", "--docstrings", "doc.py"], d)
    with open(os.path.join(d, "plain.tbc"), "rb") as f:
        check("docstring dropped", b"the doc" in f.read(), False)
    with open(os.path.join(d, "docs.tbc"), "rb") as f:
        check("docstring kept", b"the doc" in f.read(), True)

    # A closed pipe on stdout: each failed write is ignored and the script
    # runs to its end (no death by SIGPIPE).
    write("pipe.py", "for i in range(20000):\n    print('line', i)\n"
          "import sys\nsys.stderr.write('finished\\n')\n")
    p = subprocess.Popen([TPY, "pipe.py"], cwd=d, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    check("closed pipe first line", p.stdout.readline(), b"line 0\n")
    p.stdout.close()
    _, perr = p.communicate(timeout=60)
    check("closed pipe status", p.returncode, 0)
    check("closed pipe script ran on", perr, b"finished\n")

    # Class checks against a tuple nested 200,000 deep (found by the crash
    # hunt) answer without overflowing the native stack; CPython raises
    # RecursionError here instead.
    write("deep_tuple.py", "deep = ()\nfor _ in range(200000):\n    deep = (deep,)\n"
          "try:\n    raise KeyError\nexcept (deep, KeyError):\n    pass\n"
          "print(issubclass(int, deep), isinstance(1, (deep, int)))\n")
    check("deep tuple class checks", run(["deep_tuple.py"], d), (0, "False True\n", ""))

    # A path and arguments that are not UTF-8 become str with U+FFFD.
    os.makedirs(os.path.join(os.fsencode(d), b"D\xff"))
    with open(os.path.join(os.fsencode(d), b"D\xff", b"main.py"), "w") as f:
        f.write("import sys\nprint(ascii(__file__), ascii(sys.argv), len(__file__))\n")
    p = subprocess.run([os.fsencode(TPY), b"D\xff/main.py", b"a\xfeb"], cwd=d, capture_output=True, timeout=60)
    check("not UTF-8 path", (p.returncode, p.stdout),
          (0, b"'D\\ufffd/main.py' ['D\\ufffd/main.py', 'a\\ufffdb'] 10\n"))

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("ok")
