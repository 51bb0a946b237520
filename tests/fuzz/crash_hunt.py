"""Crash hunt: generated scripts run under tpy (the sanitizer build in CI), each
with a time and memory limit; any signal, sanitizer report or internal error
is a finding, and so is a time-out or memory blow-up that CPython does not
share on the same script.

Programs come from two sources: a grammar of probes (special methods swapped
for built-ins, other special methods, the instance or the class; self-
referencing and deeply nested values; huge counts; random argument kinds to
every built-in and to every method of the values), and mutations of the
script tests (literals made huge, lines repeated, dropped or swapped, probes
spliced in).

Usage: crash_hunt.py TPY [--seconds N] [--seed S] [--jobs J] [--out DIR]
Exit status 1 when a crash was found (signal, sanitizer report, internal
error); time-outs and memory blow-ups are listed for triage. The programs
found are kept in DIR.
"""
import argparse
import concurrent.futures
import os
import pathlib
import random
import re
import resource
import subprocess
import sys
import tempfile
import time

SCRIPTS = pathlib.Path(__file__).resolve().parent.parent / "scripts"
TIME_LIMIT = 20.0       # seconds per program under tpy
CPYTHON_FAST = 0.5      # a tpy time-out counts when CPython is done by then
                        # (the sanitizer build runs some 20-40 times slower)
MEMORY_MB = 1024
SANITIZER_MARKS = ("ERROR: AddressSanitizer", "runtime error:", "ERROR: LeakSanitizer",
                   "AddressSanitizer:DEADLYSIGNAL", "internal error:", "terminate called")

PRELUDE = '''
class Obj:
    pass
class Weird:
    def __len__(self): return -1
    def __index__(self): return 2**62
    def __hash__(self): return 7
    def __eq__(self, o): return self is o
    def __iter__(self): return iter((1, 2))
    def __getitem__(self, i): return i
    def __repr__(self): return "Weird()"
def gen():
    yield 1
    yield 2
lst_self = []
lst_self.append(lst_self)
dict_self = {}
dict_self["k"] = dict_self
deep_list = []
for _ in range(50000):
    deep_list = [deep_list]
deep_tuple = ()
for _ in range(50000):
    deep_tuple = (deep_tuple,)
deep_dict = {}
for _ in range(20000):
    deep_dict = {"k": deep_dict}
def probe(label, thunk):
    try:
        thunk()
    except BaseException as e:
        print(label, type(e).__name__)
    else:
        print(label, "ok")
'''

VALUES = [
    "0", "-1", "1", "7", "2**62", "-2**63", "2**63 - 1", "10**6", "1.5", "-0.0", "float('nan')",
    "float('inf')", "1e308", "''", "'abc'", "'é€😀'", "'x' * 1000", "b''", "b'ab\\xff'",
    "bytearray(b'xy')", "[]", "[1, 2, 3]", "[3, 'a', None]", "()", "(1, 'a')", "{}", "{'a': 1}",
    "set()", "{1, 2}", "frozenset([1])", "None", "True", "False", "range(10)", "range(2**62)",
    "range(-5, 5, -1)", "slice(1, 2)", "slice(None, None, -1)", "len", "int", "str", "type",
    "object", "object()", "Obj()", "Obj", "Weird()", "lst_self", "dict_self", "deep_list",
    "deep_tuple", "deep_dict", "gen()", "iter([1])", "lambda *a, **k: a", "NotImplemented", "...",
    "Exception('x')", "ValueError", "print", "[[]] * 3", "{'a': lst_self}", "(lst_self,)",
    "iter(lst_self)", "map(len, ['a'])", "zip()", "enumerate('ab')", "reversed([1])",
    "property(len)", "staticmethod(len)", "classmethod(len)", "super", "__import__('sys')",
]

BUILTINS = [
    "abs", "all", "any", "ascii", "bin", "bool", "bytearray", "bytes", "callable", "chr",
    "classmethod", "compile", "complex", "delattr", "dict", "dir", "divmod", "enumerate", "eval",
    "exec", "filter", "float", "format", "frozenset", "getattr", "globals", "hasattr", "hash",
    "hex", "id", "int", "isinstance", "issubclass", "iter", "len", "list", "map", "max", "min",
    "next", "object", "oct", "ord", "pow", "print", "property", "range", "repr", "reversed",
    "round", "set", "setattr", "slice", "sorted", "staticmethod", "str", "sum", "super", "tuple",
    "type", "vars", "zip", "__build_class__", "__import__",
]

DUNDERS = [
    "__repr__", "__str__", "__len__", "__iter__", "__next__", "__getattr__", "__getattribute__",
    "__bool__", "__format__", "__hash__", "__eq__", "__ne__", "__lt__", "__le__", "__gt__",
    "__call__", "__index__", "__int__", "__float__", "__contains__", "__getitem__",
    "__setitem__", "__delitem__", "__add__", "__radd__", "__iadd__", "__mul__", "__neg__",
    "__abs__", "__reversed__", "__enter__", "__exit__", "__init__", "__new__", "__setattr__",
    "__delattr__", "__round__", "__get__", "__set__", "__missing__", "__init_subclass__",
    "__class_getitem__", "__set_name__", "__await__", "__aiter__", "__anext__", "__bytes__",
    "__divmod__", "__pow__", "__truediv__", "__floordiv__", "__mod__", "__and__", "__or__",
    "__invert__", "__pos__", "__trunc__", "__floor__", "__ceil__", "__sizeof__", "__dir__",
]

OPS = [
    "repr(x)", "str(x)", "len(x)", "list(iter(x))", "next(x)", "x.attr", "bool(x)",
    "format(x, '')", "f'{x}'", "f'{x!r:>10}'", "'%s %r' % (x, x)", "hash(x)", "x == x", "x != 1",
    "x < 1", "x()", "[1, 2][x]", "1 in x", "x[0]", "x.__setitem__(0, 1)", "x + 1", "1 + x",
    "-x", "int(x)", "float(x)", "abs(x)", "list(reversed(x))", "sorted([x, x])", "max(x, x)",
    "sum([x, x])", "{x: 1}", "set([x])", "str([x, (x,)])", "print(x)", "dir(x)", "vars(x)",
    "getattr(x, 'z', None)", "hasattr(x, 'z')", "x.y = 1", "divmod(x, 1)", "pow(x, 2)",
    "round(x)", "isinstance(1, x)", "issubclass(type(x), x)", "bytes(x)", "list(x)", "dict(x)",
    "tuple(x)", "min(x)", "any(x)", "enumerate(x).__next__()", "zip(x, x).__next__()",
    "'{}'.format(x)", "'{0!s}'.format(x)", "type(x)(x)", "x * 2", "x % 2", "x ** 2",
    "[x] == [x]", "(x,) < (x,)", "{1: x} == {1: x}", "x.__class__(x)", "iter(x, None).__next__()",
]


def expr(rng, depth=0):
    """A value expression, sometimes wrapped in a container or a call."""
    r = rng.random()
    if depth < 2 and r < 0.15:
        items = ", ".join(expr(rng, depth + 1) for _ in range(rng.randint(0, 3)))
        return rng.choice(["[{}]", "({},)", "{{{}}}", "frozenset([{}])"]).format(items) \
            if items else "[]"
    if depth < 2 and r < 0.25:
        return f"{rng.choice(BUILTINS)}({expr(rng, depth + 1)})"
    return rng.choice(VALUES)


def args(rng):
    n = rng.choice([0, 1, 1, 2, 2, 3, 4])
    parts = [expr(rng) for _ in range(n)]
    if rng.random() < 0.2:
        parts.append(f"{rng.choice(['key', 'default', 'reverse', 'start', 'sep', 'end', 'x'])}="
                     f"{expr(rng)}")
    if rng.random() < 0.05:
        parts.append(f"*{rng.choice(['lst_self', '[1] * 300', 'gen()', 'range(3)'])}")
    return ", ".join(parts)


def swap_target(rng, other):
    return rng.choice([
        f"C.{other}", rng.choice(BUILTINS), "c", "C", f"lambda self, *a: {rng.choice(OPS)}",
        f"property(lambda x: {rng.choice(OPS)})", f"staticmethod({rng.choice(BUILTINS)})",
        f"classmethod({rng.choice(BUILTINS)})", "None", "1", "object.__str__", "object.__repr__",
        "object.__init__", "type.__call__", "lambda *a: a[0]", "Weird()", "lambda self, *a: self",
    ])


def probe_swap(rng, label):
    lines = ["class C:", "    pass", "c = C()"]
    for _ in range(rng.randint(1, 3)):
        name = rng.choice(DUNDERS)
        lines.append(f"try:\n    C.{name} = {swap_target(rng, rng.choice(DUNDERS))}\nexcept BaseException:\n    pass")
    op = rng.choice(OPS).replace("x", "c") if rng.random() < 0.9 else "C()"
    lines.append(f"probe({label!r}, lambda: {op})")
    return lines


def probe_call(rng, label):
    fn = rng.choice(BUILTINS)
    return [f"probe({label!r}, lambda: {fn}({args(rng)}))"]


def probe_method(rng, label):
    v = expr(rng)
    a = args(rng)
    return [f"_v = {v}",
            "try:\n    _names = [n for n in dir(_v)]\nexcept BaseException:\n    _names = []",
            f"_pick = {rng.randrange(1 << 30)} % max(len(_names), 1)",
            f"probe({label!r}, lambda: getattr(_v, _names[_pick])({a}))"]


def probe_op(rng, label):
    op = rng.choice(OPS)
    return [f"x = {expr(rng)}", f"probe({label!r}, lambda: {op})"]


def probe_deep(rng, label):
    n = rng.choice([100, 700, 3000, 100000])
    shape = rng.choice([
        f"eval('[' * {n} + ']' * {n})", f"eval('(' * {n} + ')' * {n})",
        f"eval('-' * {n} + '1')", f"eval('not ' * {n} + '1')",
        f"compile('x = ' + '(' * {n} + '1' + ')' * {n}, 's', 'exec')",
        f"exec('def f():\\n' + ''.join(' ' * i + 'if 1:\\n' for i in range(1, {min(n, 200)})) + ' ' * {min(n, 200)} + 'pass\\n')",
        "repr(deep_list)", "hash(deep_tuple)", "deep_list == deep_list[0]", "deep_tuple < deep_tuple",
        "str(deep_dict)", "deep_list == deep_list", "deep_dict == deep_dict", "sorted([deep_list, deep_list])",
        "__import__('json').dumps(deep_list)", "__import__('json').dumps(lst_self)",
        f"__import__('json').loads('[' * {n} + ']' * {n})", "lst_self == lst_self", "lst_self < lst_self",
        "dict_self == dict_self", "str(lst_self)", "set([deep_tuple])", "{deep_tuple: 1}",
        f"'%s' * {n} % tuple(range({n}))", f"'x' * (2**{rng.choice([32, 40, 62, 63])})",
        f"[0] * (2**{rng.choice([31, 40, 62])})", f"b'a' * 2**{rng.choice([33, 62])}",
        f"'{{:{n}}}'.format(1)", f"format(1, '{n}d')", f"'ab'.center(2**{rng.choice([31, 62])})",
        f"list(range(2**62))[:{n}]", f"(1).to_bytes(2**{rng.choice([20, 40, 62])}, 'big')",
        f"'a'.zfill(2**{rng.choice([31, 62])})", f"'a'.ljust(2**{rng.choice([31, 62])})",
        f"'a,' * 3 .split(',', 2**62)", f"'ab'.replace('', 'x', 2**62)", f"'ab'.expandtabs(2**{rng.choice([30, 62])})",
        f"bytes(2**{rng.choice([34, 62])})", f"bytearray(2**{rng.choice([34, 62])})", f"range(2**62)[2**61:]",
        "sum(gen_chain(600))", "next(gen_chain(700))", "list(gen_chain(900))",
        "deep_rec(5000)", "deep_gen_rec(500)",
    ])
    return [f"probe({label!r}, lambda: {shape})"]


GEN_HELPERS = '''
def gen_chain(n):
    g = iter([1])
    for _ in range(n):
        g = (x for x in g)
    return g
def deep_rec(n):
    return 0 if n == 0 else deep_rec(n - 1) + 1
def deep_gen_rec(n):
    if n:
        yield sum(deep_gen_rec(n - 1))
    else:
        yield 0
'''

PROBES = [probe_swap, probe_swap, probe_call, probe_method, probe_op, probe_deep]


def grammar_program(rng):
    out = [PRELUDE, GEN_HELPERS]
    for i in range(rng.randint(8, 25)):
        body = rng.choice(PROBES)(rng, f"p{i}")
        out.append("\n".join(body))
    return "\n".join(out) + "\n"


HUGE = ["0", "-1", "2**62", "10**7", "-2**63", "2**63 - 1", "1e308", "3000", "100000"]


def mutate_script(rng, text):
    lines = text.splitlines()
    for _ in range(rng.randint(1, 4)):
        if not lines:
            break
        kind = rng.randrange(6)
        i = rng.randrange(len(lines))
        if kind == 0:
            nums = list(re.finditer(r"(?<![\w.])\d+(?![\w.])", lines[i]))
            if nums:
                m = rng.choice(nums)
                lines[i] = lines[i][:m.start()] + rng.choice(HUGE) + lines[i][m.end():]
        elif kind == 1:
            lines.insert(i, lines[i])
        elif kind == 2:
            del lines[i]
        elif kind == 3:
            j = rng.randrange(len(lines))
            lines[i], lines[j] = lines[j], lines[i]
        elif kind == 4:
            names = re.findall(r"\b[a-zA-Z_]\w*\b", text)
            word = re.findall(r"\b[a-zA-Z_]\w*\b", lines[i])
            if names and word:
                lines[i] = re.sub(rf"\b{re.escape(rng.choice(word))}\b", rng.choice(names), lines[i], count=1)
        else:
            lines.append("\n".join(rng.choice(PROBES)(rng, f"m{i}")))
    # The probes need their helpers wherever they were spliced in.
    return PRELUDE + GEN_HELPERS + "\n".join(lines) + "\n"


def limit_memory():
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))


def run(cmd, cwd, timeout, env, memory=False):
    def pre():
        limit_memory()
        if memory:
            lim = MEMORY_MB * 1024 * 1024
            resource.setrlimit(resource.RLIMIT_AS, (lim, lim))
    start = time.monotonic()
    try:
        p = subprocess.run(cmd, cwd=cwd, capture_output=True, timeout=timeout, env=env, preexec_fn=pre)
    except subprocess.TimeoutExpired:
        return None, b"", time.monotonic() - start
    return p.returncode, p.stderr, time.monotonic() - start


def judge(tpy, path, sanitized):
    env = dict(os.environ)
    env["TPY_PATH"] = str(SCRIPTS)
    env["ASAN_OPTIONS"] = (f"detect_leaks=0:hard_rss_limit_mb={MEMORY_MB}:allocator_may_return_null=1:"
                           "abort_on_error=0")
    env["UBSAN_OPTIONS"] = "print_stacktrace=1:halt_on_error=1"
    rc, err, _ = run([tpy, path.name], path.parent, TIME_LIMIT, env, memory=not sanitized)
    text = err.decode("utf-8", "replace")
    # Out of memory: ASan's RSS limit, or a failed allocation under the
    # address-space limit of an unsanitized build.
    blown = "hard rss limit" in text or "std::bad_alloc" in text
    if rc is not None and not blown:
        if rc < 0:
            return f"signal {-rc}", text
        for mark in SANITIZER_MARKS:
            if mark in text:
                return f"report: {mark}", text
        return None, text
    # A time-out or a memory blow-up counts only where CPython copes.
    crc, _, took = run(["/usr/bin/python3", path.name], path.parent, CPYTHON_FAST, dict(os.environ), memory=True)
    if crc is None or took >= CPYTHON_FAST or crc < 0:
        return None, text
    return ("time-out" if rc is None else "memory"), text


def one(tpy, seed, sources, sanitized, workdir):
    rng = random.Random(seed)
    if sources and rng.random() < 0.4:
        src = rng.choice(sources)
        program = mutate_script(rng, src.read_text(encoding="utf-8"))
        origin = f"mutated {src.name}"
    else:
        program = grammar_program(rng)
        origin = "grammar"
    path = pathlib.Path(workdir) / f"hunt_{seed}.py"
    path.write_text(program, encoding="utf-8")
    kind, text = judge(tpy, path, sanitized)
    path.unlink()
    return seed, origin, kind, program, text


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("tpy")
    ap.add_argument("--seconds", type=float, default=60)
    ap.add_argument("--seed", type=int, default=None)
    ap.add_argument("--jobs", type=int, default=1)
    ap.add_argument("--out", default=None)
    ap.add_argument("--sanitized", action="store_true", help="tpy is the ASan+UBSan build")
    a = ap.parse_args()
    a.tpy = os.path.abspath(a.tpy)
    base = a.seed if a.seed is not None else int(time.time())
    print(f"crash hunt: seed {base}, {a.seconds:.0f} s, {a.jobs} job(s)", flush=True)
    sources = sorted(SCRIPTS.glob("*.py"))
    out = pathlib.Path(a.out or tempfile.mkdtemp(prefix="crash_hunt_"))
    out.mkdir(parents=True, exist_ok=True)
    deadline = time.monotonic() + a.seconds
    found = slow = 0
    runs = 0
    with tempfile.TemporaryDirectory() as work, \
            concurrent.futures.ThreadPoolExecutor(max_workers=a.jobs) as pool:
        seed = base * 100000
        pending = set()
        while True:
            while len(pending) < a.jobs and time.monotonic() < deadline:
                pending.add(pool.submit(one, a.tpy, seed, sources, a.sanitized, work))
                seed += 1
            if not pending:
                break
            done, pending = concurrent.futures.wait(pending, return_when=concurrent.futures.FIRST_COMPLETED)
            for f in done:
                s, origin, kind, program, text = f.result()
                runs += 1
                if kind in ("memory", "time-out"):
                    # Listed for triage, not failed: running out of memory
                    # ends the process (a failed allocation aborts) where
                    # CPython raises MemoryError, and a built-in stored as
                    # __getitem__ takes any index here (extra arguments are
                    # ignored), so iterating such an object never ends where
                    # CPython refuses the call.
                    slow += 1
                    (out / f"{kind}_{s}.py").write_text(program, encoding="utf-8")
                    print(f"{kind} ({origin}): {out / f'{kind}_{s}.py'}", flush=True)
                elif kind:
                    found += 1
                    (out / f"found_{s}.py").write_text(program, encoding="utf-8")
                    (out / f"found_{s}.txt").write_text(f"{kind} ({origin})\n{text}", encoding="utf-8")
                    print(f"FOUND {kind} ({origin}): {out / f'found_{s}.py'}", flush=True)
    print(f"crash hunt: {runs} program(s), {found} crash(es), {slow} time-out(s) or out of memory"
          + (f", kept in {out}" if found or slow else ""))
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
