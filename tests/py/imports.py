"""Imports end to end: tpy with its NativeHost on real temporary trees.

Packages with submodules and relative imports, parents imported first,
circular imports, every import error, the search directories (FILE's own
directory, then TPY_PATH) and sys.path having no say.

Run as: imports.py PATH_TO_TPY

Each case is a tree of files, a main script run as `tpy main.py` from the
tree's root (so module paths are relative, e.g. pkg/__init__.py), the
expected exit status, standard output and last line of standard error.
Cases marked cpython=True behave as CPython does: their standard output is
also checked against /usr/bin/python3 running the same tree.
"""
import os
import subprocess
import sys
import tempfile

TPY = os.path.abspath(sys.argv[1])
failures = []


def case(name, files, main, out, status=0, err_last=None, env=None, cpython=False):
    return dict(name=name, files=files, main=main, out=out, status=status,
                err_last=err_last, env=env or {}, cpython=cpython)


CASES = [
    case("package with submodules and relative imports", {
        "pkg/__init__.py": "print('init pkg', __name__, __package__)\n"
                           "from . import a\n"
                           "from .a import b as bee\n",
        "pkg/a.py": "print('init a', __name__, __package__)\nb = 'B'\n",
        "pkg/sub/__init__.py": "print('init sub', __package__)\n",
        "pkg/sub/mod.py": "from .. import a\nfrom ..a import b\nfrom . import sibling\n"
                          "from .sibling import s as sib\n"
                          "x = b + sibling.s + sib\nprint('init mod', __name__, __package__)\n",
        "pkg/sub/sibling.py": "s = 'S'\n",
    }, "import pkg.sub.mod\n"
       "print(pkg.bee, pkg.a.b, pkg.sub.mod.x, pkg.sub.sibling.s)\n"
       "import sys\n"
       "print(pkg.sub.mod is sys.modules['pkg.sub.mod'], pkg.sub is sys.modules['pkg.sub'])\n"
       "import pkg.sub.mod as m\n"
       "print(m is pkg.sub.mod)\n",
       "init pkg pkg pkg\ninit a pkg.a pkg\ninit sub pkg.sub\ninit mod pkg.sub.mod pkg.sub\n"
       "B B BSS S\nTrue True\nTrue\n", cpython=True),

    case("module file attributes", {
        "pkg/__init__.py": "",
        "pkg/plain.py": "",
    }, "import pkg.plain\n"
       "print(pkg.__file__, pkg.__path__, pkg.__package__)\n"
       "print(pkg.plain.__file__, pkg.plain.__package__, pkg.plain.__doc__)\n"
       "try:\n    pkg.plain.__path__\nexcept AttributeError:\n    print('no __path__')\n",
       "pkg/__init__.py ['pkg'] pkg\npkg/plain.py pkg None\nno __path__\n"),

    case("parent packages are imported first", {
        "a/__init__.py": "import sys\nprint('a', 'a' in sys.modules, 'a.b' in sys.modules)\n",
        "a/b/__init__.py": "import sys\nprint('a.b', 'a' in sys.modules, 'a.b.c' in sys.modules)\n",
        "a/b/c.py": "import sys\nprint('a.b.c', 'a.b' in sys.modules)\nimport a\nprint(a.b is sys.modules['a.b'])\n",
    }, "import a.b.c\nprint(a.b.c.__name__)\nimport a.b.c\nprint('once')\n",
       "a True False\na.b True False\na.b.c True\nTrue\na.b.c\nonce\n", cpython=True),

    case("circular import sees the partly initialised module", {
        "x.py": "import sys\nbefore = 'x-before'\nimport y\nprint('x sees y.done', y.done)\ndone = 'x-done'\n",
        "y.py": "import sys\nimport x\nprint('y sees', sys.modules['x'] is x, x.before)\n"
                "try:\n    x.done\nexcept AttributeError:\n    print('x has no done yet')\ndone = 'y-done'\n",
    }, "import x\nprint(x.done, x.y.done)\n",
       "y sees True x-before\nx has no done yet\nx sees y.done y-done\nx-done y-done\n", cpython=True),

    case("a module importing itself gets the partly built module", {
        "selfish.py": "first = 1\nimport selfish\nsecond = selfish.first + 1\n",
    }, "import selfish\nprint(selfish.second, selfish.selfish is selfish)\n", "2 True\n", cpython=True),

    case("circular from-import names the missing name", {
        "p.py": "print('p starts')\nfrom q import qv\npv = 1\n",
        "q.py": "print('q starts')\nfrom p import pv\nqv = 2\n",
    }, "import p\n", "p starts\nq starts\n", status=1,
       err_last="ModuleNotFoundError: cannot import name 'pv' from 'p'"),

    case("failed circular imports leave neither module behind", {
        "p.py": "from q import qv\npv = 1\n",
        "q.py": "from p import pv\nqv = 2\n",
    }, "import sys\ntry:\n    import p\nexcept ImportError:\n    print('refused')\n"
       "print('p' in sys.modules, 'q' in sys.modules)\n",
       "refused\nFalse False\n", cpython=True),

    case("no such module", {}, "import nope\n", "", status=1,
         err_last="ModuleNotFoundError: No module named 'nope'"),

    case("no such submodule of a package", {"pkg/__init__.py": ""}, "import pkg.nope\n", "", status=1,
         err_last="ModuleNotFoundError: No module named 'pkg.nope'"),

    case("no submodule of a plain module", {"plain.py": ""}, "import plain.sub\n", "", status=1,
         err_last="ModuleNotFoundError: No module named 'plain.sub'"),

    case("from-import of a missing name", {"mod.py": "x = 1\n"}, "from mod import x, missing\n", "", status=1,
         err_last="ModuleNotFoundError: cannot import name 'missing' from 'mod'"),

    case("from-import from a value that is not a module", {
        "repl.py": "import sys\nsys.modules['repl'] = 5\n",
    }, "import repl\nprint(repl.__name__)\nimport sys\nprint(sys.modules['repl'])\nfrom repl import anything\n",
       "repl\n5\n", status=1, err_last="ModuleNotFoundError: cannot import name 'anything'"),

    case("relative import beyond the top-level package", {
        "pkg/__init__.py": "",
        "pkg/m.py": "from ... import z\n",
    }, "import pkg.m\n", "", status=1,
       err_last="ModuleNotFoundError: attempted relative import beyond top-level package"),

    case("relative import in a top-level module", {"rel.py": "from . import x\n"}, "import rel\n", "", status=1,
         err_last="ModuleNotFoundError: attempted relative import with no known parent package"),

    case("relative import in __main__, which has no __package__", {}, "from . import x\n", "", status=1,
         err_last="ModuleNotFoundError: cannot import name 'x' from '__main__'"),

    case("syntax error in an imported module", {"bad.py": "x = 1\ny = (\n"}, "import bad\n", "", status=1,
         err_last="SyntaxError: '(' was never closed (bad.py, line 2)"),

    case("a module whose body raises is forgotten and runs again", {
        "boom.py": "print('running boom')\nimport helper\nraise ValueError('boom')\n",
        "helper.py": "print('running helper')\n",
    }, "import sys\n"
       "try:\n    import boom\nexcept ValueError as e:\n    print('first', e)\n"
       "print('boom' in sys.modules, 'helper' in sys.modules)\n"
       "try:\n    import boom\nexcept ValueError as e:\n    print('second', e)\n",
       "running boom\nrunning helper\nfirst boom\nFalse True\nrunning boom\nsecond boom\n", cpython=True),

    case("a failing parent stops the import of its submodule", {
        "broken/__init__.py": "raise KeyError('parent')\n",
        "broken/sub.py": "print('sub ran')\n",
    }, "import broken.sub\n", "", status=1, err_last="KeyError: 'parent'"),

    case("the uncaught import error's traceback runs through the modules", {
        "outer.py": "import inner\n",
        "inner.py": "x = 1\nraise ValueError('deep')\n",
    }, "import outer\n", "", status=1, err_last="ValueError: deep"),

    case("sys.path does not steer imports", {
        "beside.py": "v = 'beside'\n",
        "elsewhere/only.py": "v = 'only'\n",
    }, "import sys\nprint(sys.path)\nsys.path = ['elsewhere']\nimport beside\nprint(beside.v)\n"
       "try:\n    import only\nexcept ImportError as e:\n    print(e)\n",
       "[]\nbeside\nNo module named 'only'\n"),

    case("FILE's directory comes before TPY_PATH, TPY_PATH in order", {
        "shadow.py": "v = 'script dir'\n",
        "lib1/shadow.py": "v = 'lib1'\n",
        "lib1/first.py": "v = 'lib1'\n",
        "lib2/first.py": "v = 'lib2'\n",
        "lib2/second.py": "v = 'lib2'\n",
    }, "import shadow, first, second\nprint(shadow.v, first.v, second.v)\n",
       "script dir lib1 lib2\n", env={"TPY_PATH": "lib1::lib2:"}),

    # CPython would take the package here.
    case("a module file wins over a package of the same name", {
        "dual.py": "v = 'file'\n",
        "dual/__init__.py": "v = 'package'\n",
    }, "import dual\nprint(dual.v)\n", "file\n"),

    case("an earlier directory's package wins over a later one's module", {
        "pkg/__init__.py": "",
        "pkg/mod/__init__.py": "v = 'package in the script dir'\n",
        "lib/pkg/mod.py": "v = 'module in lib'\n",
    }, "import pkg.mod\nprint(pkg.mod.v, pkg.mod.__file__)\n",
       "package in the script dir pkg/mod/__init__.py\n", env={"TPY_PATH": "lib"}),

    case("a directory named like a module file is not a module", {
        "dirmod.py/keep.txt": "",
        "lib/dirmod.py": "v = 'lib'\n",
    }, "import dirmod\nprint(dirmod.v)\n", "lib\n", env={"TPY_PATH": "lib"}),

    case("a module file that is not UTF-8 ends the search", {
        "latin.py": b"v = '\xe9'\n",
        "lib/latin.py": "print('lib latin ran')\n",
    }, "try:\n    import latin\nexcept ImportError:\n    print('refused')\n", "refused\n",
       env={"TPY_PATH": "lib"}),

    case("built-in modules win over files of the same name", {
        "sys.py": "print('local sys ran')\n",
    }, "import sys\nprint(sys.__name__)\ntry:\n    sys.__file__\nexcept AttributeError:\n    print('no __file__')\n",
       "sys\nno __file__\n", cpython=True),
]


def write_tree(root, files):
    for rel, data in files.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data.encode() if isinstance(data, str) else data)


def run(cmd, cwd, env_extra):
    env = dict(os.environ)
    env.pop("TPY_PATH", None)
    env.pop("PYTHONPATH", None)
    env["PYTHONDONTWRITEBYTECODE"] = "1"
    env.update(env_extra)
    p = subprocess.run(cmd, cwd=cwd, capture_output=True, env=env, timeout=60)
    return p.returncode, p.stdout.decode("utf-8", "replace"), p.stderr.decode("utf-8", "replace")


for c in CASES:
    with tempfile.TemporaryDirectory() as d:
        write_tree(d, dict(c["files"], **{"main.py": c["main"]}))
        for mode in ([], ["--stress"]):
            label = c["name"] + (" (stress)" if mode else "")
            rc, out, err = run([TPY] + mode + ["main.py"], d, c["env"])
            if rc != c["status"]:
                failures.append(f"{label}: status {rc}, want {c['status']}; stderr {err!r}")
            if out != c["out"]:
                failures.append(f"{label}: stdout {out!r}, want {c['out']!r}; stderr {err!r}")
            last = err.rstrip("\n").rsplit("\n", 1)[-1] if err else None
            if c["err_last"] is None:
                if c["status"] == 0 and err:
                    failures.append(f"{label}: unexpected stderr {err!r}")
            elif last != c["err_last"]:
                failures.append(f"{label}: last stderr line {last!r}, want {c['err_last']!r}")
        if c["cpython"]:
            rc, out, err = run(["/usr/bin/python3", "main.py"], d, c["env"])
            if (rc, out) != (c["status"], c["out"]):
                failures.append(f"{c['name']}: CPython gives {rc} {out!r} {err!r}")

if failures:
    print("\n".join(failures))
    sys.exit(1)
print(f"ok: {len(CASES)} cases")
