// _view templates rendered through a fake host and applied to a simulated
// page: the commands of one render, attribute and child holes following
// their signals, keyed children reconciled, delegated events, and the
// cases where the template path declines.
#include "tests/unit/ui/dom_sim.h"
#include "tests/unit/ui/fake_js_host.h"
#include "tests/unit/ui/ui_fixture.h"

namespace tessaran::testing {
namespace {

// Renders Python elements through _view.build_template and checks the command bytes, or replays
// them on a simulated page. The script here hands _view its element classes, hooks that log into
// calls or return a fixed node, and makes the shared renderer r. Output lies in two places, the
// flushes recorded by the fake host and the buffer in vm->ui.dom; stream joins them and apply
// replays and empties both. Views installs the fake host, while the last test runs the same script
// without one.
constexpr const char* kSetup = R"(
import sys, _core, _view, _dom
class Element:
    def __init__(self, tag, attrs=None, children=(), ns=None):
        self.tag, self.attrs, self.children, self.ns = tag, attrs or {}, list(children), ns
class Text:
    def __init__(self, value):
        self.value = value
class Mounted:
    def __init__(self, nodes):
        self.nodes = nodes
class StreamRenderer:
    def __init__(self, dispatcher=None):
        self.hydration = None
        self.hydration_markers = False
        self._dispatcher = dispatcher
        self._handlers = {}
class Entry:
    def __init__(self, html, specs, ns=None):
        self.html, self.specs, self.ns, self._tid = html, specs, ns, None
calls = []
def apply_attr(node, key, value, renderer):
    calls.append(("apply", node, key))
def listen(node, name, value, renderer):
    calls.append(("listen", node, name))
def build_nodes(value, renderer):
    return [900]
mod = type(sys)("view_host")
_view.setup(Element=Element, Text=Text, Mounted=Mounted, StreamRenderer=StreamRenderer, module=mod,
            apply_attr=apply_attr, listen=listen, build_nodes=build_nodes)
r = StreamRenderer()
)";

// sim keeps its nodes from one apply to the next, so a test can check updates that only write what
// changed.
class Views : public UiTest {
 protected:
  DomSim sim;
  void SetUp() override {
    UiTest::SetUp();
    fake_state().reset();
    vm->js_host = &fake_js_host();
    run(kSetup);
  }
  // Everything written so far: the flushes, then what is still buffered.
  std::vector<uint8_t> stream() {
    std::vector<uint8_t> all;
    // Flushed bytes left the buffer earlier, so they have to come first or the commands would
    // replay out of order.
    for (auto& f : fake_state().flushes) all.insert(all.end(), f.begin(), f.end());
    all.insert(all.end(), vm->ui.dom.bytes.begin(), vm->ui.dom.bytes.end());
    return all;
  }
  // Applies what was written since the last call.
  void apply() {
    // On failure this returns from apply only, before the output is cleared; the calling test goes
    // on.
    ASSERT_TRUE(sim.apply(stream()));
    // Both places are emptied, or the next call would replay the same commands.
    fake_state().flushes.clear();
    vm->ui.dom.bytes.clear();
  }
};

// Ids are handed out in order: 1 is the cloned root, 2 the element with the title hole, 3 to 5 the
// markers for the three dynamic children, 6 and 7 the text nodes. The nodes in Mounted bring their
// own ids, 40 and True (sent as 1), so the second render starts at 8.
TEST_F(Views, OneRenderWritesTheTemplateAndItsHoles) {
  run(R"(
title = _core.Signal("x")
label = _core.Signal("Hello")
seen = []
def label_hole():
    seen.append(mod._current_renderer is r)
    return label()
el = Element("div", {"class": "box", "title": title},
             [Element("span", {}, [label_hole]), Text("hi"), Mounted([40, True])])
cache = {"template": Entry("<div class=box><span></span></div>", [("div", {"class": "box"}, ["title"]),
                                                              ("span", {}, [])])}
root = _view.build_template(el, r, cache)
)");
  EXPECT_EQ(global("root"), Value::small_int(1));
  // Numbers are little-endian: 22000000 is 34, the length of the html. The first operand of each
  // insert and replace is the marker's id negated, so fdffffff is -3 and stands for the place of
  // marker 3.
  EXPECT_EQ(hex(stream()),
            unspaced("00 00000000 22000000" + hex(std::vector<uint8_t>(
                                                  (const uint8_t*)"<div class=box><span></span></div>",
                                                  (const uint8_t*)"<div class=box><span></span></div>" + 34)) +
                     " 01 01000000 00000000"                          // clone root 1 of template 0
                     " 02 01000000 02000000 01000000 03000000 00"     // find_holes: 1 element, 3 markers
                     " 07 02000000 05000000 7469746c65 01000000 78"   // title hole
                     " 04 06000000 05000000 48656c6c6f"               // child hole's text
                     " 0f fdffffff 06000000 03000000"                 // insert before marker 3
                     " 04 07000000 02000000 6869"                     // Text child
                     " 11 fcffffff 07000000 04000000"                 // replaces marker 4
                     " 0f fbffffff 28000000 05000000"                 // Mounted nodes before marker 5
                     " 0f fbffffff 01000000 05000000"));
  EXPECT_EQ(vm->repr(global("seen")).value(), "[True]");
  // _current_renderer is set to r only while the hole runs; afterwards it has to be None again.
  EXPECT_TRUE(vm->getattr(global("mod"), vm->intern("_current_renderer")).value.is_none());
  apply();
  // The holes follow their signals; the same text again writes nothing.
  run("title.set('y')\nlabel.set('Bye')\nlabel.set('Bye')\n");
  apply();
  EXPECT_EQ(sim.nodes[2].attrs["title"], "y");
  EXPECT_EQ(sim.nodes[6].text, "Bye");
  // Two entries, not three: setting 'Bye' a second time doesn't run the hole again. The rerun
  // after the render also saw r as the current renderer.
  EXPECT_EQ(vm->repr(global("seen")).value(), "[True, True]");
  // A second render reuses the template but takes fresh ids.
  run("root2 = _view.build_template(el, r, cache)\n");
  EXPECT_EQ(global("root2"), Value::small_int(8));
  // apply emptied the output before, so the first byte belongs to the second render.
  EXPECT_EQ(stream()[0], 1);  // clone, no define_template
}

TEST_F(Views, KeyedChildrenAreReconciled) {
  run(R"(
items = _core.Signal([Mounted([10]), Mounted([11]), Mounted([12])])
el = Element("ul", {}, [lambda: items()])
cache = {"template": Entry("<ul></ul>", [("ul", {}, [])])}
root = _view.build_template(el, r, cache)
)");
  // The list's parent is the marker's parent, the root here.
  sim.nodes[1].children = {2};
  // Set up before the first apply, so that commands that name marker 2 find node 1 as its parent.
  sim.nodes[2].parent = 1;
  apply();
  EXPECT_EQ(sim.kids(1), (std::vector<int32_t>{10, 11, 12, 2}));
  struct Step {
    const char* code;
    std::vector<int32_t> kids;
    int inserts, removes;
  };
  // Each step starts from the children the last one left. Going from 10, 11, 12 to 12, 10, 11
  // moves only 12, one insert. Going from 10, 11 to 11, 20, 10 takes two: 20 is new and one of the
  // others has to move. Plain text gets a fresh text node, first 3 and later 4 for the 7, while
  // None and True show nothing.
  const Step steps[] = {
      {"items.set([Mounted([12]), Mounted([10]), Mounted([11])])", {12, 10, 11, 2}, 1, 0},
      {"items.set([Mounted([10]), Mounted([11])])", {10, 11, 2}, 0, 1},
      {"items.set([Mounted([11]), Mounted([20]), Mounted([10])])", {11, 20, 10, 2}, 2, 0},
      {"items.set('text now')", {3, 2}, 1, 3},
      {"items.set(None)", {2}, 0, 1},
      {"items.set([Mounted([10]), 7, True])", {10, 4, 2}, 2, 0},
  };
  for (const Step& s : steps) {
    // The counts are reset so that each step is judged by its own commands, not by a running
    // total.
    sim.inserts = sim.removes = 0;
    run(s.code);
    apply();
    EXPECT_EQ(sim.kids(1), s.kids) << s.code;
    EXPECT_EQ(sim.inserts, s.inserts) << s.code;
    EXPECT_EQ(sim.removes, s.removes) << s.code;
  }
}

TEST_F(Views, AClassAttributeNodesIsReadThroughTheClass) {
  run(R"(
a, b = Mounted([1]), Mounted([2])
a._n, b._n = 1, 2
# A data descriptor on the class wins over the instances' own nodes.
Mounted.nodes = property(lambda self: [60 + self._n])
el = Element("ul", {}, [lambda: [a, b]])
cache = {"template": Entry("<ul></ul>", [("ul", {}, [])])}
root = _view.build_template(el, r, cache)
)");
  sim.nodes[1].children = {2};
  sim.nodes[2].parent = 1;
  apply();
  // __init__ stored [1] and [2] on the instances before the property existed. Reading those
  // directly would show 1 and 2; the property gives 60 + 1 and 60 + 2.
  EXPECT_EQ(sim.kids(1), (std::vector<int32_t>{61, 62, 2}));
}

// rd has a dispatcher, so its click is delegated and only scroll reaches the listen hook. r has
// none, so both events go to the hook. ref is no event and goes to apply_attr either way. The
// handlers are copied with dict() before and after dispose because the renderer's own dict
// changes.
TEST_F(Views, EventsAreDelegatedOrHandedToTheHook) {
  run(R"(
rd = StreamRenderer(dispatcher="d")
owner = _core.Owner(None)
click, scroll = (lambda e: 0), (lambda e: 1)
el = Element("button", {"on_click": click, "on:scroll": scroll, "ref": 1})
cache = {"template": Entry("<button></button>", [("button", {}, ["on_click", "on:scroll", "ref"])])}
root = owner.run(lambda: _view.build_template(el, rd, cache))
handlers = dict(rd._handlers)
cleanups = len(owner._cleanups)
owner.dispose()
after = dict(rd._handlers)
plain = _view.build_template(Element("button", {"on_click": click, "on:scroll": scroll, "ref": 1}), r, cache)
)");
  EXPECT_EQ(vm->repr(global("calls")).value(),
            "[('listen', 2, 'scroll'), ('apply', 2, 'ref'), ('listen', 4, 'click'), ('listen', 4, 'scroll'), "
            "('apply', 4, 'ref')]");
  // The delegated click leaves one cleanup on the owner, and disposing runs it: the handler count
  // drops from 1 to 0 and an unlisten is written.
  EXPECT_EQ(vm->repr(vm->dict_value_text(globals, "cleanups")).value(), "1");
  EXPECT_EQ(vm->builtin_len(global("handlers")), 1);
  EXPECT_EQ(vm->builtin_len(global("after")), 0);
  std::vector<uint8_t> s = stream();
  std::string h = hex(s);
  // Node 2 is the button; the rest is the length 5 and the text click in hex.
  EXPECT_NE(h.find(unspaced("12 02000000 05000000 636c69636b")), std::string::npos);  // listen
  EXPECT_NE(h.find(unspaced("13 02000000 05000000 636c69636b")), std::string::npos);  // unlisten
}

// Each of the first ten calls breaks one condition: hydration, markers, a foreign renderer class,
// no cache, a cache without a template, an extra attribute, another static value, another tag,
// another namespace, an extra child. The last call meets them all and gets root 1, which also
// shows that the declined ones used up no ids.
TEST_F(Views, TheTemplatePathDeclines) {
  run(R"(
el = Element("p", {"id": "a"})
cache = {"template": Entry("<p id=a></p>", [("p", {"id": "a"}, [])])}
hyd = StreamRenderer()
hyd.hydration = object()
marked = StreamRenderer()
marked.hydration_markers = 1
class Other:
    pass
results = [
    _view.build_template(el, hyd, cache),
    _view.build_template(el, marked, cache),
    _view.build_template(el, Other(), cache),
    _view.build_template(el, r, None),
    _view.build_template(el, r, {}),
    _view.build_template(Element("p", {"id": "a", "x": 1}), r, cache),
    _view.build_template(Element("p", {"id": "b"}), r, cache),
    _view.build_template(Element("q", {"id": "a"}), r, cache),
    _view.build_template(Element("p", {"id": "a"}, ns="svg"), r, cache),
    _view.build_template(Element("p", {"id": "a"}, [Element("b")]), r, cache),
    _view.build_template(el, r, cache),
]
)");
  EXPECT_EQ(vm->repr(global("results")).value(), "[None, None, None, None, None, None, None, None, None, None, 1]");
  // A wrong number of arguments is an error that shows the signature, not a None like the declined
  // cases.
  EXPECT_EQ(run_error("_view.build_template(1, 2)"), "build_template(element, renderer, cache)");
  EXPECT_EQ(run_error("_view.setup(Colour=1)"), "_view.setup(): unknown keyword 'Colour'");
}

TEST_F(Views, HoleErrorsAndEmptyValues) {
  run(R"(
flag = _core.Signal(None)
el = Element("div", {}, [lambda: flag()])
cache = {"template": Entry("<div></div>", [("div", {}, [])])}
root = _view.build_template(el, r, cache)
)");
  apply();
  EXPECT_TRUE(sim.kids(1).empty());  // None shows nothing
  run("flag.set(True)\n");
  apply();
  // Nothing has reset this count, so it covers both renders: True, like None, inserts no node.
  EXPECT_EQ(sim.inserts, 0);
  std::string e = run_error("bad = Element('div', {}, [lambda: 1 / 0])\n_view.build_template(bad, r, cache)\n");
  // An exception raised in a hole comes out of build_template with its own message.
  EXPECT_EQ(e, "division by zero");
}

// With no host set, the render fails at the hole, and the script can catch this as an ordinary
// RuntimeError.
TEST(ViewsNoHost, HolesNeedAHostToFlush) {
  auto vm = make_vm();
  install_ui(*vm);
  compile::install_compiler(*vm);
  Value g = vm->module_dict(vm->new_module("t"));
  // The dict is read again after the script has run, and a bare C++ Value alone would not keep it
  // alive through a collection.
  vm->heap.permanent_roots.push_back(g);
  auto code = compile::compile_source(*vm, std::string(kSetup) + R"(
try:
    _view.build_template(Element("i", {}, [lambda: "x"]), r, {"template": Entry("<i></i>", [("i", {}, [])])})
except RuntimeError as e:
    msg = str(e)
)", "<t>");
  ASSERT_TRUE(code);
  VmResult res = vm->run_code(*code, g, g);
  ASSERT_TRUE(res.is_ok()) << vm->format_exception(res.value);
  EXPECT_EQ(message_of(*vm, vm->dict_value_text(g, "msg")), "no JavaScript host in this runtime");
  // The commands written before the failure stay in the buffer, since no flush took them.
  EXPECT_FALSE(vm->ui.dom.bytes.empty());
}

}  // namespace
}  // namespace tessaran::testing
