// The collector and the reactive graph: every Value a node record holds
// survives a collection while the node lives, and a disposed, dropped
// subtree is freed.
#include "tests/unit/ui/ui_fixture.h"
#include "vm/reactive_node.h"

namespace tessaran::testing {
namespace {

// Checks that a collection keeps what live reactive nodes refer to and gives back what a disposed
// tree held. The tests build signals, memos, owners and effects from Python source, collect by
// hand or under heap stress, and then judge by further source or by a count of heap slots.
class GraphGc : public UiTest {};

TEST_F(GraphGc, NodeRecordsAreTraced) {
  run(R"(
import _core
s = _core.Signal([1, 2, 3])
m = _core.Memo(lambda: [x * 2 for x in s()])
o = _core.Owner(None)
o.name = "n" * 40
o._context = {"k": ["context"]}
o.extra = {"attr": "value" * 10}
o.on_cleanup(lambda: None)
kids = o.run(lambda: [_core.Owner() for _ in range(3)])
seen = []
e = o.run(lambda: _core.Effect(lambda: m(), lambda v, old: seen.append(len(v))))
)");
  // Drop the script-side references but the graph's own.
  run("del kids\nnode = o\ndel o\n");
  // The three inner owners are now reachable only through the outer one's _owned list, which must
  // still have 4 entries: those three and the effect.
  vm->collect_garbage();
  run(R"(
assert node.name == "n" * 40
assert node._context == {"k": ["context"]}
assert node.extra == {"attr": "value" * 10}
assert len(node._owned) == 4 and len(node._cleanups) == 1
s.set([5])
assert seen == [3, 1], seen
assert m.peek() == [10]
)");
}

TEST_F(GraphGc, DisposedSubtreesAreFreed) {
  run(R"(
import _core
src = _core.Signal(0)
root = _core.Owner(None)
def grow():
    for i in range(50):
        _core.Effect(lambda: src(), lambda v, old: [v] * 10)
root.run(grow)
)");
  vm->collect_garbage();
  // Slots on the free list still count in heap.size(), so they are subtracted.
  auto live = [&] { return vm->heap.size() - vm->heap.free_list.size(); };
  uint64_t with_tree = live();
  run("root.dispose()\ndel root\n");
  vm->collect_garbage();
  // The tree had 50 effects, so more than 50 slots must come back.
  EXPECT_LT(live() + 50, with_tree);
  run("assert len(src._observers) == 0\n");
}

TEST_F(GraphGc, AGraphRunsWithACollectionAtEverySafePoint) {
  vm->heap.set_stress(true);
  run(R"(
import _core
log = []
a = _core.Signal(1)
chain = [a]
for i in range(20):
    chain.append((lambda prev: _core.Memo(lambda: prev() + 1))(chain[-1]))
owner = _core.Owner(None)
owner.run(lambda: _core.Effect(lambda: [chain[-1]()] * 3, lambda v, old: log.append((v[0], old and old[0]))))
for i in range(5):
    a.set(a.peek() + 1)
owner.dispose()
a.set(100)
)");
  // Twenty memos each add 1, so a signal of 1 logs 21, with no old value yet. The set to 100 comes
  // after dispose and logs nothing.
  EXPECT_EQ(vm->repr(global("log")).value(), "[(21, None), (22, 21), (23, 22), (24, 23), (25, 24), (26, 25)]");
}

}  // namespace
}  // namespace tessaran::testing
