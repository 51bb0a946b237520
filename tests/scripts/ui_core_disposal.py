# expected: written by hand: _core is this runtime's own native module, CPython has none.
# Disposal: children go last-created first, then cleanups last-registered
# first; a raising child stops the walk; a disposed owner leaves its parent
# and its effects stop running.
import _core
from _core import Owner, Signal, Effect, on_cleanup, get_owner

log = []
root = Owner(None)
print("root parent:", root._parent, repr(root))

def build():
    for name in ("a", "b", "c"):
        child = Owner()
        child.name = name
        child.on_cleanup(lambda n=name: log.append("child " + n))
    on_cleanup(lambda: log.append("cleanup 1"))
    on_cleanup(lambda: log.append("cleanup 2"))
    return get_owner()

print("run gives the owner:", root.run(build) is root)
print("owned:", [repr(o) for o in root._owned])
root.dispose()
print("order:", log)
print("after:", repr(root), root._owned, root._disposed)

# A child that raises stops the disposal of its older siblings and of the
# parent's cleanups.
log.clear()
p = Owner(None)
with p:
    first = Owner()
    first.on_cleanup(lambda: log.append("first"))
    bad = Owner()
    def boom():
        raise ValueError("cleanup failed")
    bad.on_cleanup(boom)
    last = Owner()
    last.on_cleanup(lambda: log.append("last"))
    p.on_cleanup(lambda: log.append("parent cleanup"))
print("outside with:", get_owner())
try:
    p.dispose()
except ValueError as e:
    print("raised:", e)
print("walk:", log, "first disposed:", first._disposed)

# Disposing a child removes it from its parent, keeping the others in order.
q = Owner(None)
kids = q.run(lambda: [Owner() for _ in range(4)])
kids[1].dispose()
print("left:", [q._owned.index(k) if k in q._owned else None for k in kids], kids[1]._parent)

# An effect owned by a disposed owner no longer runs.
log.clear()
s = Signal(0)
scope = Owner(None)
scope.run(lambda: Effect(lambda: s(), lambda v, old: log.append(v)))
s.set(1)
scope.dispose()
s.set(2)
print("effect runs:", log, "observers left:", len(s._observers))

# Re-running an effect disposes what its last run created.
log.clear()
toggle = Signal(0)
def body():
    v = toggle()
    on_cleanup(lambda: log.append(("cleanup of run", v)))
    Owner().on_cleanup(lambda: log.append(("child of run", v)))
    return v
Effect(body)
toggle.set(1)
toggle.set(2)
print("reruns:", log)

# Many short-lived owners: each disposed subtree is gone from its parent.
big = Owner(None)
for i in range(200):
    sub = big.run(lambda: Owner())
    sub.run(lambda: [Effect(lambda: s()) for _ in range(3)])
    sub.dispose()
print("after churn:", len(big._owned), len(s._observers))
