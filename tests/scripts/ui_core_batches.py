# expected: written by hand: _core is this runtime's own native module, CPython has none.
# Batches and transitions: an unmatched end_batch leaves the depth at -1
# and only queues work until a begin_batch brings it back; a render effect
# on screen during a transition is parked until _commit_parked, an urgent
# one is applied at once.
import _core
from _core import Signal, Effect, RenderEffect, begin_batch, end_batch, batch_depth

log = []
s = Signal(0)
Effect(lambda: s(), lambda v, old: log.append(v))
end_batch()
print("depth:", batch_depth())
s.set(1)
Effect(lambda: s(), lambda v, old: log.append(("new", v)))
print("queued only:", log)
begin_batch()
print("depth:", batch_depth())
s.set(2)
print("runs again:", log)

# Nested batches drain once, at the outermost end.
log.clear()
begin_batch()
begin_batch()
s.set(3)
end_batch()
print("inner end:", log, batch_depth())
end_batch()
print("outer end:", log, batch_depth())

class Transition:
    def __init__(self):
        self._deferred = []

shown = []
t = Signal("a")
visible = RenderEffect(lambda: t(), lambda v, old: shown.append(("visible", v)), lambda: True)
hidden = RenderEffect(lambda: t(), lambda v, old: shown.append(("hidden", v)), lambda: False)
urgent = RenderEffect(lambda: t(), lambda v, old: shown.append(("urgent", v)), lambda: True)
urgent._urgent = True
shown.clear()
tr = Transition()
_core.set_transition(tr)
t.set("b")
print("during:", shown, visible._parked, visible._queued, [repr(n) for n in tr._deferred])
_core.set_transition(None)
for node in tr._deferred:
    node._commit_parked()
print("committed:", shown, visible._parked is _core.UNSET, visible._queued)

# A parked node that changed again is marked and re-queued on commit.
shown.clear()
tr2 = Transition()
_core.set_transition(tr2)
t.set("c")
_core.set_transition(None)
visible._state = _core.DIRTY
begin_batch()
visible._commit_parked()
print("requeued:", visible._queued, visible._parked is _core.UNSET)
end_batch()
print("after requeue:", shown)

# untrack: reads inside do not subscribe.
count = []
a, b = Signal(1), Signal(1)
Effect(lambda: (a(), _core.untrack(lambda: b())), lambda v, old: count.append(v))
b.set(2)
a.set(2)
print("untracked:", count, _core.untracking())
