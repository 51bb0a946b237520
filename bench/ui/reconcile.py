# Reconciliation of 10,000 keyed children: a child hole shows a list of
# mounted nodes and is set 40 times (shuffle, reverse, insert 100 in the
# middle, remove them again, ten rounds). Under the benchmark's host runner
# this is _view's hole and reconciler; under CPython the same algorithm in
# plain Python on pysignals, writing the same command bytes.
try:
    import _core as rx
    import _view
    NATIVE = True
except ImportError:
    import pysignals as rx
    NATIVE = False

import time

N, ROUNDS = 10000, 10
spent = {"shuffle": 0.0, "reverse": 0.0, "insert": 0.0, "remove": 0.0}


def timed(kind, value):
    t = time.perf_counter()
    items.set(value)
    spent[kind] += time.perf_counter() - t


class Mounted:
    def __init__(self, nodes):
        self.nodes = nodes


if NATIVE:
    class Element:
        def __init__(self, tag, attrs, children):
            self.tag, self.attrs, self.children, self.ns = tag, attrs, children, None

    class Text:
        pass

    class StreamRenderer:
        hydration = None
        hydration_markers = False
        _dispatcher = None

    class Entry:
        def __init__(self):
            self.html, self.specs, self.ns, self._tid = "<ul></ul>", [("ul", {}, [])], None, None

    _view.setup(Element=Element, Text=Text, Mounted=Mounted, StreamRenderer=StreamRenderer)
    items = rx.Signal([])
    _view.build_template(Element("ul", {}, [lambda: items()]), StreamRenderer(), {"template": Entry()})
    emitted = None
else:
    import struct
    from bisect import bisect_left

    out = bytearray()
    PARENT, ANCHOR = -2, 2

    def reconcile(old, new):
        if old == new:
            return
        pos = {}
        for i, n in enumerate(new):
            pos[n] = i
        survivors = []
        for n in old:
            p = pos.get(n)
            if p is None:
                out.extend(struct.pack("<Bii", 16, PARENT, n))
            else:
                survivors.append(p)
        tops, top_vals, prev = [], [], [-1] * len(survivors)
        for i, x in enumerate(survivors):
            k = bisect_left(top_vals, x)
            if k:
                prev[i] = tops[k - 1]
            if k == len(tops):
                tops.append(i)
                top_vals.append(x)
            else:
                tops[k] = i
                top_vals[k] = x
        stable = [False] * len(new)
        k = tops[-1] if tops else -1
        while k >= 0:
            stable[survivors[k]] = True
            k = prev[k]
        cursor = ANCHOR
        for i in range(len(new) - 1, -1, -1):
            if not stable[i]:
                out.extend(struct.pack("<Biii", 15, PARENT, new[i], cursor))
            cursor = new[i]

    class Hole:
        def __init__(self, compute):
            self.children = []
            rx.Effect(compute, self.apply)

        def apply(self, ids, old):
            if self.children:
                reconcile(self.children, ids)
            else:
                for n in ids:
                    out.extend(struct.pack("<Biii", 15, PARENT, n, ANCHOR))
            self.children = ids

    items = rx.Signal([])
    # The template's own commands: define, clone, find_holes.
    out.extend(struct.pack("<Bii", 0, 0, 9) + b"<ul></ul>" + struct.pack("<Bii", 1, 1, 0)
               + struct.pack("<BiiiiB", 2, 1, 2, 0, 1, 0))
    Hole(lambda: [n for m in items() for n in m.nodes])
    emitted = out

nodes = [Mounted([100 + i]) for i in range(N)]
seed = 99
order = list(nodes)
for r in range(ROUNDS):
    for i in range(len(order) - 1, 0, -1):
        seed = (seed * 1103515245 + 12345) % 2147483648
        j = seed % (i + 1)
        order[i], order[j] = order[j], order[i]
    timed("shuffle", list(order))
    order.reverse()
    timed("reverse", list(order))
    extra = [Mounted([50000 + r * 100 + k]) for k in range(100)]
    order[N // 2:N // 2] = extra
    timed("insert", list(order))
    del order[N // 2:N // 2 + 100]
    timed("remove", list(order))

check = 0
for m in order:
    check = (check * 31 + m.nodes[0]) % 1000000007
print(len(order), check)
if emitted is not None:
    print("flushed", len(emitted), "bytes")
for kind in ("shuffle", "reverse", "insert", "remove"):
    print("time %s %.6f" % (kind, spent[kind]))
