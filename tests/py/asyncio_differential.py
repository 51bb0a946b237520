"""Random task graphs (fixed seed) run by tpy and by CPython 3.11's asyncio:
both must print the same order of events.

A graph is a handful of tasks made of steps: prints, sleep(0), timed
sleeps, queue puts and gets, gathers of small leaf coroutines (with and
without return_exceptions), wait_for with time-outs, cancels of other tasks
and failures. Both runtimes run on a virtual clock that jumps to the next
timer instead of sleeping, so orderings depend on the loop alone and the run
takes no wall time; delays are multiples of 0.5 s, exact in binary.

Each body prints before its try: a throw into a coroutine that has not
started unwinds from its first instruction here (a try there would catch a
cancel made before the first step), where CPython raises it at once.

Graphs are built so that both runtimes must finish them: every task is
gathered by main, gets never outnumber puts, producers are never cancelled,
and tasks that gather are never cancelled (the two differ on purpose there:
cancelling a gather here does not cancel its children).

Run as: asyncio_differential.py PATH_TO_TPY [SEED] [FILES] [--stress-files N]
"""
import argparse
import os
import random
import subprocess
import sys
import tempfile

PRELUDE = '''\
import asyncio
import sys

if "tessaran" in sys.version:
    class _Clock:
        now = 1000.0
        browser = False
        def monotonic(self):
            return self.now
        def sleep_ms(self, ms):
            if ms > 0:
                self.now += ms / 1000.0
    asyncio._tessaran = _Clock()

    def run(main):
        return asyncio.run(main)
else:
    import heapq
    import selectors
    from asyncio import events

    _now = [1000.0]

    class _Selector(selectors.DefaultSelector):
        def select(self, timeout=None):
            if timeout is None:
                raise RuntimeError("deadlock: nothing is scheduled")
            _now[0] += timeout
            return super().select(0)

    class _Timer(events.TimerHandle):
        __slots__ = ("_seq",)
        def __lt__(self, other):
            return (self._when, self._seq) < (other._when, other._seq)

    class _Loop(asyncio.SelectorEventLoop):
        _seq = 0
        def __init__(self):
            super().__init__(_Selector())
        def time(self):
            return _now[0]
        def call_at(self, when, callback, *args, context=None):
            # Equal due times run in the order they were made, as they do
            # on a real clock, where the later one is due a little later.
            timer = _Timer(when, callback, args, self, context)
            _Loop._seq += 1
            timer._seq = _Loop._seq
            heapq.heappush(self._scheduled, timer)
            timer._scheduled = True
            return timer

    def run(main):
        with asyncio.Runner(loop_factory=_Loop) as r:
            return r.run(main)

def show(results):
    return [r if isinstance(r, str) else type(r).__name__ for r in results]
'''


class Graph:
    def __init__(self, rng, gid):
        self.rng = rng
        self.gid = gid
        self.lines = []
        self.leaves = 0

    def delay(self):
        return self.rng.choice([0.5, 1.0, 1.5, 2.0])

    def leaf(self, may_raise):
        """A leaf coroutine function; gives its name."""
        r = self.rng
        self.leaves += 1
        name = f"leaf{self.leaves}"
        body = []
        for k in range(r.randint(1, 3)):
            s = r.choice(["print", "sleep0", "sleep"])
            if s == "print":
                body.append(f"print('{name} {k}')")
            elif s == "sleep0":
                body.append(f"print('{name} {k} yields'); await asyncio.sleep(0)")
            else:
                body.append(f"print('{name} {k} sleeps'); await asyncio.sleep({self.delay()})")
        if may_raise and r.random() < 0.3:
            body.append(f"raise ValueError('{name}')")
        else:
            body.append(f"return '{name}'")
        self.lines.append(f"    async def {name}():")
        self.lines.append(f"        print('{name} starts')")
        self.lines.append("        try:")
        self.lines += ["            " + b for b in body]
        self.lines.append("        except asyncio.CancelledError:")
        self.lines.append(f"            print('{name} cancelled')")
        self.lines.append("            raise")
        return name

    def build(self):
        r = self.rng
        n = r.randint(2, 5)
        kinds = []
        for i in range(n):
            kinds.append(r.choice(["worker", "worker", "worker", "producer", "consumer"]))
        puts = {}
        gets = {}
        for i, k in enumerate(kinds):
            if k == "producer":
                puts[i] = r.randint(1, 3)
        total_puts = sum(puts.values())
        consumers = [i for i, k in enumerate(kinds) if k == "consumer"]
        left = total_puts
        for i in consumers:
            gets[i] = min(left, r.randint(1, 3))
            left -= gets[i]
        # Which tasks gather (decided first, so cancels can avoid them).
        gathers = {i: kinds[i] == "worker" and r.random() < 0.4 for i in range(n)}
        victims = [i for i in range(n) if kinds[i] != "producer" and not gathers[i]]

        self.lines.append(f"async def graph{self.gid}():")
        self.lines.append("    q = asyncio.Queue()")
        self.lines.append("    tasks = []")
        bodies = []
        for i, k in enumerate(kinds):
            name = f"t{i}"
            steps = []
            todo = []
            if k == "producer":
                todo = [("put", j) for j in range(puts[i])]
            elif k == "consumer":
                todo = [("get", j) for j in range(gets[i])]
            else:
                for _ in range(r.randint(1, 3)):
                    todo.append((r.choice(["wait_for", "cancel", "print"]), 0))
                if gathers[i]:
                    todo.insert(r.randint(0, len(todo)), ("gather", 0))
            # Sleeps between the steps.
            mixed = []
            for t in todo:
                for _ in range(r.randint(0, 2)):
                    mixed.append((r.choice(["sleep0", "sleep0", "sleep"]), 0))
                mixed.append(t)
            for s, j in mixed:
                if s == "sleep0":
                    steps.append(f"await asyncio.sleep(0)")
                elif s == "sleep":
                    steps.append(f"print('{name} sleeps'); await asyncio.sleep({self.delay()})")
                elif s == "print":
                    steps.append(f"print('{name} step')")
                elif s == "put":
                    steps.append(f"print('{name} puts {name}.{j}'); await q.put('{name}.{j}')")
                elif s == "get":
                    steps.append(f"print('{name} got', await q.get())")
                elif s == "cancel":
                    others = [v for v in victims if v != i]
                    if others:
                        v = r.choice(others)
                        steps.append(f"print('{name} cancels t{v}', tasks[{v}].cancel())")
                elif s == "wait_for":
                    leaf = self.leaf(True)
                    timeout = r.choice([0.25, 0.75, 1.25, 2.25, 4.25])
                    steps.append("try:")
                    steps.append(f"    print('{name} wait_for', await asyncio.wait_for({leaf}(), {timeout}))")
                    steps.append("except asyncio.TimeoutError:")
                    steps.append(f"    print('{name} timed out')")
                elif s == "gather":
                    ret = r.random() < 0.5
                    leaves = [self.leaf(ret) for _ in range(r.randint(0, 3))]
                    call = ", ".join(f"{l}()" for l in leaves)
                    if ret:
                        call += (", " if call else "") + "return_exceptions=True"
                    steps.append(f"print('{name} gathered', show(await asyncio.gather({call})))")
            if k == "worker" and r.random() < 0.2:
                steps.append(f"raise ValueError('{name}')")
            steps.append(f"return '{name}'")
            bodies.append((name, steps))
        for name, steps in bodies:
            self.lines.append(f"    async def {name}():")
            self.lines.append(f"        print('{name} starts')")
            self.lines.append("        try:")
            self.lines += ["            " + s for s in steps]
            self.lines.append("        except asyncio.CancelledError:")
            self.lines.append(f"            print('{name} cancelled')")
            self.lines.append("            raise")
        for name, _ in bodies:
            self.lines.append(f"    tasks.append(asyncio.create_task({name}()))")
        if r.random() < 0.3 and victims:
            v = r.choice(victims)
            self.lines.append(f"    print('main cancels t{v}', tasks[{v}].cancel())")
        self.lines.append("    results = await asyncio.gather(*tasks, return_exceptions=True)")
        self.lines.append(f"    print('graph{self.gid}', show(results), q.qsize())")
        self.lines.append(f"run(graph{self.gid}())")
        return "\n".join(self.lines) + "\n"


def run(cmd, cwd):
    p = subprocess.run(cmd, cwd=cwd, capture_output=True, timeout=300)
    return p.returncode, p.stdout.decode("utf-8", "replace"), p.stderr.decode("utf-8", "replace")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("tpy")
    ap.add_argument("seed", nargs="?", type=int, default=1)
    ap.add_argument("files", nargs="?", type=int, default=12)
    ap.add_argument("--graphs", type=int, default=25, help="graphs per file")
    ap.add_argument("--stress-files", type=int, default=2)
    args = ap.parse_args()
    tpy = os.path.abspath(args.tpy)
    rng = random.Random(args.seed)
    failures = 0
    with tempfile.TemporaryDirectory() as d:
        for f in range(args.files):
            src = PRELUDE + "".join(Graph(rng, f * args.graphs + g).build() for g in range(args.graphs))
            path = os.path.join(d, f"graphs{f}.py")
            with open(path, "w") as fh:
                fh.write(src)
            prc, pout, perr = run(["/usr/bin/python3", path], d)
            if prc != 0:
                print(f"{path}: CPython fails:\n{perr}")
                failures += 1
                continue
            modes = [[]] + ([["--stress"]] if f < args.stress_files else [])
            for mode in modes:
                trc, tout, terr = run([tpy] + mode + [path], d)
                if trc != 0 or tout != pout:
                    failures += 1
                    print(f"graphs{f}.py {' '.join(mode)}: differs (exit {trc})")
                    g, w = tout.splitlines(), pout.splitlines()
                    for i in range(max(len(g), len(w))):
                        a = g[i] if i < len(g) else "<nothing>"
                        b = w[i] if i < len(w) else "<nothing>"
                        if a != b:
                            print(f"  line {i + 1}: tpy {a!r}, CPython {b!r}")
                            break
                    print(terr[-2000:])
                    keep = os.path.join(tempfile.gettempdir(), f"asyncio_differential_{args.seed}_{f}.py")
                    with open(keep, "w") as fh:
                        fh.write(src)
                    print(f"  kept as {keep}")
    total = args.files * args.graphs
    print(f"{total} graphs in {args.files} files, {failures} failing runs")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
