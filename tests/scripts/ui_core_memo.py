# expected: written by hand: _core is this runtime's own native module, CPython has none.
# Memos: computed lazily, brought up to date through CHECK, unchanged
# values stop propagation, custom equality (and its errors), and the first
# value arriving while a reader runs.
import _core
from _core import Signal, Memo, Effect

calls = []
a = Signal(1)
double = Memo(lambda: (calls.append("double"), a() * 2)[1])
print("lazy:", calls, double._state)
print("first read:", double(), calls, double._state)
print("second read:", double(), calls)
a.set(2)
print("after write, unread:", calls, double._state)
print("peek:", double.peek(), calls)

# A memo whose value does not change stops the marking of its readers.
runs = []
parity = Memo(lambda: a() % 2)
Effect(lambda: parity(), lambda v, old: runs.append(v))
a.set(4)
a.set(6)
a.set(7)
print("parity runs:", runs)

# Custom equality: a raising equal leaves the old value in place.
def never(old, new):
    raise ValueError("no comparing %r and %r" % (old, new))
fussy = Signal(1, never)
try:
    fussy.set(2)
except ValueError as e:
    print("equal raised:", e)
print("kept:", fussy.peek())
same_len = Signal("abc", lambda old, new: len(old) == len(new))
print("equal by length:", same_len.set("xyz"), same_len.peek(), same_len.set("wxyz"), same_len.peek())

# A memo whose first value arrives while its reader runs does not mark the
# reader dirty; a later change does.
reads = []
src = Signal(10)
first = Memo(lambda: src() + 1)
Effect(lambda: first(), lambda v, old: reads.append(v))
print("first value:", reads)
src.set(20)
print("later change:", reads)

# Chains and fan-in: each memo computes once per change.
count = {"n": 0}
base = Signal(1)
chain = base
for i in range(50):
    chain = (lambda prev: Memo(lambda: (count.__setitem__("n", count["n"] + 1), prev() + 1)[1]))(chain)
print("chain:", chain(), count["n"])
base.set(2)
print("chain again:", chain(), count["n"])
parts = [Memo((lambda k: lambda: base() * k)(k)) for k in range(20)]
total = Memo(lambda: sum(p() for p in parts))
print("fan-in:", total(), len(total._sources), len(set(map(id, total._sources))))
base.set(3)
print("fan-in again:", total(), len(total._sources))

# Memo.loading, error and is_async read the script-defined fields.
async_memo = Memo(lambda: 1)
print("async fields:", async_memo.loading(), async_memo.error(), async_memo.is_async())
async_memo._loading = lambda: 1
async_memo._error = lambda: "boom"
print("async set:", async_memo.loading(), async_memo.error(), async_memo.is_async())

# Disposing a memo clears its sources.
gone = Memo(lambda: base() + 100)
gone()
before = len(base._observers)
gone.dispose()
print("dispose memo:", before - len(base._observers), gone._sources, gone._disposed)
