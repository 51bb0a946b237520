# expected: written by hand: _core is this runtime's own native module, CPython has none.
# Context values found up the ownership chain, error boundaries found
# through the errors key, and not-ready memos with their loading scopes.
import _core
from _core import Owner, Signal, Memo, Effect, lookup, route_error, setup

class Key:
    def __init__(self, default):
        self.default = default

theme = Key("light")
outer = Owner(None)
outer._context = {theme: "dark"}
inner = outer.run(lambda: Owner())
leaf = inner.run(lambda: Owner())
print("found:", lookup(leaf, theme), "default:", lookup(Owner(None), theme), "none:", lookup(None, theme))
inner._context = {theme: "blue"}
print("nearest:", lookup(leaf, theme))

# A plain object with _context and _parent attributes is walked too.
class Scope:
    def __init__(self, parent, context):
        self._parent = parent
        self._context = context
print("object chain:", lookup(Scope(Scope(None, {theme: "deep"}), None), theme))

# Without a boundary an effect's error propagates to the writer.
s = Signal(1)
def fragile():
    if s() > 1:
        raise KeyError("too big")
    return s()
Effect(fragile)
try:
    s.set(2)
except KeyError as e:
    print("propagated:", repr(e))

# With a boundary the nearest handle() gets it and the write succeeds.
errors = Key(None)
setup(errors=errors)
class Boundary:
    def __init__(self, name):
        self.name = name
        self.seen = []
    def handle(self, exc):
        self.seen.append(repr(exc))
far, near = Boundary("far"), Boundary("near")
top = Owner(None)
top._context = {errors: far}
mid = top.run(lambda: Owner())
mid._context = {errors: near}
t = Signal(0)
def risky():
    if t():
        raise ValueError(t())
mid.run(lambda: Effect(risky))
top.run(lambda: Effect(risky))
print("set:", t.set(5), "near:", near.seen, "far:", far.seen)

# A handler that raises replaces the error.
class Angry:
    def handle(self, exc):
        raise RuntimeError("handler: " + str(exc))
angry = Owner(None)
angry._context = {errors: Angry()}
u = Signal(0)
angry.run(lambda: Effect(lambda: 1 / (u() - 1) if u() else 0))
try:
    u.set(1)
except RuntimeError as e:
    print("replaced:", e)

# route_error sends to the boundary, or raises without one.
route_error(mid, KeyError("routed"))
print("routed:", near.seen[-1])
try:
    route_error(Owner(None), KeyError("unrouted"))
except KeyError as e:
    print("raised:", repr(e))

# Not ready: the memo registers with the loading scope and raises the class.
class NotReady(Exception):
    pass
class Loading:
    def __init__(self):
        self.added = []
        self.removed = []
    def add(self, memo, has_value):
        self.added.append(has_value)
    def remove(self, memo):
        self.removed.append(repr(memo))
loading_key = Key(None)
setup(not_ready=NotReady, loading=loading_key)
ready = Signal(False)
version = Signal(1)
def load():
    if not ready():
        raise NotReady()
    return "data %d" % version()
m = Memo(load)
scope = Loading()
area = Owner(None)
area._context = {loading_key: scope}
for attempt in range(2):
    try:
        area.run(m)
    except NotReady:
        print("not ready, attempt", attempt, "added:", scope.added, m._not_ready)
ready.set(True)
print("ready:", area.run(m), "removed:", scope.removed, m._not_ready)

# An effect reading a not-ready memo does not run its effect callable.
ready.set(False)
seen = []
area.run(lambda: Effect(lambda: m(), lambda v, old: seen.append(v)))
print("effect while not ready:", seen)
version.set(2)
ready.set(True)
print("effect once ready:", seen)
