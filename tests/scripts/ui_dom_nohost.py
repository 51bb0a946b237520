# expected: written by hand: _dom, _view and _core are this runtime's own native modules, CPython has none.
# Without a JavaScript host the DOM commands accumulate and every flush
# (by hand, at the end of a batch, or before a host query) fails with the
# no-host error, keeping the commands.
import _core, _dom, _view

print("available:", _dom.available, _view.available)
print("ids:", _dom.create_text("a"), _dom.create_text("b"), _dom.create_element("div"))
print("template ids:", _dom.define_template("<p></p>"), _dom.define_template("<i></i>"))
print("holes:", _dom.find_holes(1, 3, 2), _dom.create_comment("next"))
for name, call in [("flush", lambda: _dom.flush()), ("flush again", lambda: _dom.flush()),
                   ("teardown", lambda: _dom.teardown()), ("query", lambda: _dom.query(6, 1)),
                   ("node", lambda: _dom.node(1)), ("id_of int", lambda: _dom.id_of(7)),
                   ("id_of True", lambda: _dom.id_of(True)), ("id_of str", lambda: _dom.id_of("x")),
                   ("set_text", lambda: _dom.set_text(1)), ("insert", lambda: _dom.insert(1, 2)),
                   ("set_dispatcher", lambda: _dom.set_dispatcher(len))]:
    try:
        print(name, "->", call())
    except (RuntimeError, TypeError) as e:
        print(name, "!!", type(e).__name__ + ":", e)

# With commands pending, the end of a batch fails too, after its effects ran.
seen = []
s = _core.Signal(1)
try:
    _core.Effect(lambda: s(), lambda v, old: seen.append(v))
except RuntimeError as e:
    print("batch end:", e, seen)
try:
    s.set(2)
except RuntimeError as e:
    print("write:", e, seen)
