# expected: written by hand: _core is this runtime's own native module, CPython has none.
# A runaway update loop (an effect writing a signal it reads) ends its batch
# with the limit error after 100,001 queue entries, and leaves the queues
# empty and the graph usable.
import _core
from _core import Signal, Effect, RenderEffect, batch_depth, flushing

s = Signal(0)
runs = [0]
def bump():
    v = s()
    runs[0] += 1
    if runs[0] > 1:
        s.set(v + 1)
Effect(bump)
try:
    s.set(1)
except RuntimeError as e:
    print("error:", e)
print("runs:", runs[0], "value:", s.peek())
print("depth:", batch_depth(), "flushing:", flushing())

# The same for a render effect, which runs from the other queue.
r = Signal(0)
def spin():
    r.set(r() + 1)
try:
    RenderEffect(spin)
except RuntimeError as e:
    print("render error:", str(e)[:47])
print("render value:", r.peek())

# Afterwards other effects still run normally.
ok = Signal("a")
seen = []
Effect(lambda: ok(), lambda v, old: seen.append(v))
ok.set("b")
print("still works:", seen)
