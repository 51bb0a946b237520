"""try/except/finally, loops, break, continue, return and raise, nested at
random (fixed seed), run by tpy and by CPython: both must print the same
trace of which bodies ran and how each function ended.

Run as: exits_differential.py PATH_TO_TPY [SEED]
"""
import os
import random
import subprocess
import sys
import tempfile

TPY = os.path.abspath(sys.argv[1])
SEED = int(sys.argv[2]) if len(sys.argv) > 2 else 1
FILES, FUNCTIONS = 8, 25
EXCS = ["ValueError", "KeyError", "TypeError"]


class Gen:
    def __init__(self, rng):
        self.rng = rng
        self.label = 0

    def note(self):
        self.label += 1
        return f"note('{self.label}')"

    def block(self, depth, loops, in_handler, indent):
        n = self.rng.randint(1, 3)
        lines = []
        for _ in range(n):
            lines += self.stmt(depth, loops, in_handler, indent)
        return lines

    def stmt(self, depth, loops, in_handler, indent):
        r = self.rng
        pad = "    " * indent
        kinds = ["note", "note", "raise", "cond_raise", "return"]
        if loops:
            kinds += ["break", "continue", "cond_break", "cond_continue"]
        if in_handler:
            kinds += ["reraise"]
        if depth < 4:
            kinds += ["try_except", "try_finally", "try_all", "for", "for"]
        k = r.choice(kinds)
        if k == "note":
            return [pad + self.note()]
        if k == "raise":
            return [pad + f"raise {r.choice(EXCS)}('{self.label}')"]
        if k == "cond_raise":
            v = loops[-1] if loops else "c"
            return [pad + f"if {v} == {r.randint(0, 2)}:", pad + f"    raise {r.choice(EXCS)}('c{self.label}')"]
        if k == "return":
            return [pad + f"return 'r{self.label}'"]
        if k == "reraise":
            return [pad + "raise"]
        if k in ("break", "continue"):
            return [pad + self.note(), pad + k]
        if k in ("cond_break", "cond_continue"):
            return [pad + f"if {loops[-1]} == {r.randint(0, 2)}:", pad + "    " + k[5:]]
        if k == "for":
            var = f"i{depth}"
            lines = [pad + f"for {var} in [0, 1, 2]:"]
            lines += self.block(depth + 1, loops + [var], in_handler, indent + 1)
            if r.random() < 0.3:
                lines += [pad + "else:", pad + "    " + self.note()]
            return lines
        lines = [pad + "try:"]
        lines += self.block(depth + 1, loops, in_handler, indent + 1)
        if k in ("try_except", "try_all"):
            for _ in range(r.randint(1, 2)):
                exc = r.choice(EXCS + ["Exception", "(KeyError, TypeError)"])
                name = r.random() < 0.5
                lines.append(pad + f"except {exc}" + (" as e:" if name else ":"))
                lines.append(pad + "    " + self.note())
                lines += self.block(depth + 1, loops, True, indent + 1)
            if r.random() < 0.3:
                lines += [pad + "else:"] + self.block(depth + 1, loops, in_handler, indent + 1)
        if k in ("try_finally", "try_all"):
            lines.append(pad + "finally:")
            lines.append(pad + "    " + self.note())
            lines += self.block(depth + 1, loops, in_handler, indent + 1)
        return lines

    def function(self, name):
        body = self.block(0, [], False, 1)
        return [f"def {name}(c):"] + body


def program(rng):
    g = Gen(rng)
    out = ["trace = ''", "", "def note(s):", "    global trace", "    trace = trace + s + ' '", ""]
    for i in range(FUNCTIONS):
        out += g.function(f"f{i}") + [""]
        out += [
            f"for c in [0, 1]:",
            "    trace = ''",
            "    try:",
            f"        r = f{i}(c)",
            "    except ValueError:",
            "        r = 'ValueError'",
            "    except KeyError:",
            "        r = 'KeyError'",
            "    except TypeError:",
            "        r = 'TypeError'",
            "    except RuntimeError:",
            "        r = 'RuntimeError'",
            f"    print('f{i}', c, r, trace)",
            "",
        ]
    return "\n".join(out) + "\n"


def run(cmd, cwd):
    p = subprocess.run(cmd, cwd=cwd, capture_output=True, timeout=120)
    return p.returncode, p.stdout.decode("utf-8", "replace"), p.stderr.decode("utf-8", "replace")


failures = []
rng = random.Random(SEED)
with tempfile.TemporaryDirectory() as d:
    for k in range(FILES):
        name = f"exits{k}.py"
        src = program(rng)
        with open(os.path.join(d, name), "w") as f:
            f.write(src)
        want = run(["/usr/bin/python3", name], d)
        got = run([TPY, name], d)
        if want[:2] != got[:2]:
            w, g = want[1].splitlines(), got[1].splitlines()
            first = next((i for i in range(max(len(w), len(g)))
                          if (w[i] if i < len(w) else None) != (g[i] if i < len(g) else None)), None)
            failures.append(f"{name} (seed {SEED}): status {got[0]} want {want[0]}; first difference at output "
                            f"line {first}: tpy {g[first] if first is not None and first < len(g) else None!r}, "
                            f"CPython {w[first] if first is not None and first < len(w) else None!r}; "
                            f"tpy stderr {got[2][-300:]!r}")
            keep = os.environ.get("KEEP_FAILING")
            if keep:
                with open(os.path.join(keep, name), "w") as f:
                    f.write(src)

if failures:
    print("\n".join(failures))
    sys.exit(1)
print(f"ok: {FILES * FUNCTIONS} functions")
