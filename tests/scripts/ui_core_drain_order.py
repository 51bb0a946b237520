# expected: written by hand: _core is this runtime's own native module, CPython has none.
# Drain order: render effects run before effects, also when an effect queues
# one; a write outside a batch runs its effects before set() returns.
from _core import Signal, Memo, Effect, RenderEffect, begin_batch, end_batch, batch_depth, flushing

log = []
s = Signal(1)
print("same value:", s.set(1), log)
Effect(lambda: s(), lambda v, old: log.append(("effect", v, old)))
RenderEffect(lambda: s(), lambda v, old: log.append(("render", v, old)))
print("created:", log)
log.clear()
print("changed:", s.set(2), log)

# Inside a batch both wait; the render effect runs first at the end.
log.clear()
begin_batch()
s.set(3)
s.set(4)
print("in batch:", log, batch_depth())
end_batch()
print("after batch:", log, batch_depth())

# A render effect queued while an effect runs goes before the next effect.
log.clear()
a, b = Signal(0), Signal(0)
Effect(lambda: a(), lambda v, old: (log.append(("e1", v)), b.set(v)))
Effect(lambda: a(), lambda v, old: log.append(("e2", v)))
RenderEffect(lambda: b(), lambda v, old: log.append(("r", v, flushing())))
log.clear()
a.set(7)
print("nested:", log)

# Effects created inside a drain only queue, then run in the same drain.
log.clear()
t = Signal("x")
def spawn(v, old):
    log.append(("outer", v))
    Effect(lambda: t(), lambda w, o: log.append(("inner", w)))
    log.append(("outer done", v))
Effect(lambda: t(), spawn)
print("spawned:", log)

# An effect whose effect callable returns a cleanup gets it called first.
log.clear()
c = Signal(1)
def with_cleanup(v, old):
    log.append(("run", v))
    return lambda: log.append(("cleanup", v))
e = Effect(lambda: c(), with_cleanup)
c.set(2)
e.dispose()
c.set(3)
print("cleanups:", log)

# Diamond: one source, two memos, one effect that runs once per write.
log.clear()
src = Signal(1)
left = Memo(lambda: src() + 1)
right = Memo(lambda: src() * 2)
Effect(lambda: (left(), right()), lambda v, old: log.append(v))
src.set(5)
print("diamond:", log)
