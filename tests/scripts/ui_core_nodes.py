# expected: written by hand: _core is this runtime's own native module, CPython has none.
# Node attributes, reprs, argument errors and the functions of _core, as
# tables of cases.
import _core
from _core import Owner, Signal, Memo, Effect, RenderEffect, UNSET

def attempt(label, fn):
    try:
        print(label, "->", repr(fn()))
    except Exception as e:
        print(label, "!!", type(e).__name__ + ":", e)

s = Signal(1)
m = Memo(lambda: s() + 1)
e = Effect(lambda: None)
o = Owner(None)

# Reprs.
attempt("memo unread", lambda: repr(m))
attempt("memo read", lambda: (m(), repr(m))[1])
named = Owner(None)
named.name = "panel"
attempt("owner named", lambda: repr(named))
r = RenderEffect(lambda: None)
r.dispose()
attempt("render disposed", lambda: repr(r))
attempt("signal str", lambda: repr(Signal("x")))

# Field reads and stores.
attempt("_state 5", lambda: (setattr(o, "_state", 5), o._state)[1])
attempt("_state text", lambda: (setattr(o, "_state", "x"), o._state)[1])
attempt("_state True", lambda: (setattr(o, "_state", True), o._state)[1])
attempt("mark text", lambda: (setattr(e, "_state", 0), _core.mark(e, "x"), e._state)[2])
attempt("_queued truth", lambda: (setattr(o, "_queued", [1]), o._queued)[1])
attempt("_value UNSET", lambda: (setattr(o, "_value", UNSET), o._value is UNSET)[1])
attempt("observers copies", lambda: (s._observers == s._observers, s._observers is s._observers))
attempt("slots", lambda: (m._slots, s._observer_slots))
attempt("flags", lambda: (m._pure, m._render, r._render, e._pure, s._pure))
attempt("scopes kept", lambda: o._scopes is o._scopes)
attempt("own attribute", lambda: (setattr(o, "extra", 3), o.extra)[1])
attempt("list field stored apart", lambda: (setattr(o, "_owned", "mine"), o._owned)[1])
attempt("hides property", lambda: (setattr(s, "value", "shadow"), s.value, s())[1:])
attempt("missing", lambda: o.nothing)
attempt("class attr", lambda: (Signal.value.__class__.__name__, type(s).__name__, s.__class__ is Signal))
attempt("callable", lambda: [callable(x) for x in (s, m, e, o)])

# Calls.
attempt("call owner", lambda: o())
attempt("call effect", lambda: e())
attempt("call signal args", lambda: Signal(4)(1, 2))
attempt("peek memo", lambda: Memo(lambda: 9).peek())
attempt("update", lambda: (Signal(2).update(lambda v: v * 5)))
attempt("Signal.value", lambda: Signal(6).value)

# Constructor and method argument errors.
attempt("Signal()", lambda: Signal())
attempt("Memo()", lambda: Memo())
attempt("Effect()", lambda: Effect())
attempt("Signal kw", lambda: Signal(value=3, equal=None)())
attempt("on_cleanup()", lambda: o.on_cleanup())
attempt("run()", lambda: o.run())
attempt("set()", lambda: s.set())
attempt("_write()", lambda: s._write())
attempt("update()", lambda: s.update())
attempt("_track()", lambda: m._track())
attempt("_track 3", lambda: m._track(3))
attempt("_apply()", lambda: e._apply())
attempt("wrong self", lambda: Signal.set(3, 4))
attempt("wrong self repr", lambda: Owner.__repr__(1))
attempt("wrong self memo", lambda: Memo.loading(None))
attempt("wrong self effect", lambda: Effect._apply("x", 1))
attempt("wrong self comp", lambda: Memo._run(1))

# Module functions.
attempt("setup bad", lambda: _core.setup(colour=1))
attempt("setup empty", lambda: _core.setup())
attempt("lookup()", lambda: _core.lookup(1))
attempt("route_error()", lambda: _core.route_error())
attempt("mark()", lambda: _core.mark(1, 2))
attempt("queue_render()", lambda: _core.queue_render(3))
attempt("run_with_owner()", lambda: _core.run_with_owner(o))
attempt("untrack()", lambda: _core.untrack())
attempt("on_cleanup fn()", lambda: _core.on_cleanup())
attempt("run_with_owner", lambda: _core.run_with_owner(o, lambda a, b=0: (_core.get_owner() is o, a, b), 1, b=2))
attempt("set_scope", lambda: (_core.set_scope(o), _core.get_owner() is o, _core.listener(), _core.set_scope())[1:3])
attempt("set_debug", lambda: (_core.set_debug(0), _core.set_debug()))
attempt("is_node", lambda: [_core.is_node(x) for x in (s, 1, None)])
attempt("constants", lambda: (_core.CLEAN, _core.CHECK, _core.DIRTY))
attempt("transition", lambda: (_core.set_transition(5), _core.transition(), _core.set_transition(), _core.transition())[1::2])

# Subclasses keep their class and run their own __init__.
class Counter(Signal):
    def __init__(self, start):
        super().__init__(start)
        self.steps = 0
    def bump(self):
        self.steps += 1
        return self.set(self() + 1)
c = Counter(10)
attempt("subclass", lambda: (c.bump(), c(), c.steps, type(c).__name__, isinstance(c, Signal), repr(c)))

# Hooks: tracked writes, untracked reads during async work, memo creation.
hooked = []
_core.setup(tracked_write=lambda l: hooked.append(("write in", repr(l))),
            memo_created=lambda mm: hooked.append("memo made"),
            untracked_read=lambda n: hooked.append(("untracked", n.peek())))
w = Signal(0)
Effect(lambda: w.set(w.peek() + 1))
Memo(lambda: 0)
for delta in (2, -5, True):
    _core.async_task(delta)
    w()
_core.untrack(w)
_core.async_task(-1)
w()
print("hooks:", hooked)
