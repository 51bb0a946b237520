# gc, _env and _tessaran: collector control and counters, heap figures, the
# environment, the profiler's record on a small workload, a sleep that
# really blocks, the monotonic clock, exception text and the refusals.
# expected: written by hand (these modules are this runtime's own)
import gc
import _env
import _tessaran

print(gc.isenabled())
gc.disable()
print(gc.isenabled())
junk = [[i] for i in range(100)]
junk = None
freed = gc.collect()
print(freed >= 100, gc.get_count()[0], gc.isenabled())
before = gc.get_count()[1]
gc.collect()
print(gc.get_count()[1] == before + 1, gc.get_count()[2], len(gc.get_count()))
gc.enable()
print(gc.isenabled(), gc.mem_alloc() == gc.mem_free() == 48 * _tessaran.heap_len(), _tessaran.heap_len() > 0)
print(_tessaran.collect is not gc.collect, type(_tessaran.collect()).__name__)

print(type(_env.get("PATH")).__name__, _env.get("NO_SUCH_VARIABLE_X"), _env.get("NO_SUCH_VARIABLE_X", "d"))
pairs = _env.all()
print(type(pairs).__name__, all(type(p) is tuple and len(p) == 2 for p in pairs), dict(pairs).get("PATH") == _env.get("PATH"))
for f, args in [(_env.get, ()), (_env.get, (5,)), (_tessaran.sleep_ms, ()), (_tessaran.sleep_ms, ("1",)),
                (_tessaran.format_exception, ()), (_tessaran.run_module_as_main, ()),
                (_tessaran.run_module_as_main, (b"app",))]:
    try:
        f(*args)
    except TypeError as e:
        print("TypeError:", e)
try:
    _tessaran.run_module_as_main("app")
except ModuleNotFoundError as e:
    print("ModuleNotFoundError:", e)

print(_tessaran.browser, _tessaran.profile_stop())
_tessaran.profile_start()
_tessaran.profile_start()


def busy(n):
    total = 0
    for i in range(n):
        total += i * i
    return total


def outer():
    return busy(20000) + busy(20000)


outer()
report = _tessaran.profile_stop()
names = [row[0] for row in report]
print(type(report).__name__, all(len(row) == 5 for row in report), "busy" in names, "outer" in names)
row = report[names.index("busy")]
print(row[1] == __file__ or row[1].endswith("modules_runtime.py"), row[2], type(row[3]).__name__, row[4] >= row[3] >= 0)
selfs = [r[3] for r in report]
print(selfs == sorted(selfs, reverse=True), _tessaran.profile_stop())


# A stop inside a run that began while profiling goes on running unprofiled.
def stops_inside(x):
    _tessaran.profile_stop()
    total = 0
    for i in range(200):
        total += i
    return total


_tessaran.profile_start()
print(list(map(stops_inside, [1])), _tessaran.profile_stop())

t0 = _tessaran.monotonic()
_tessaran.sleep_ms(30)
slept = _tessaran.monotonic() - t0
print(slept >= 0.029, slept < 5)
t0 = _tessaran.monotonic()
_tessaran.sleep_ms(-5)
_tessaran.sleep_ms(0)
_tessaran.sleep_ms(True)
print(_tessaran.monotonic() - t0 < 1)

try:
    {}["missing"]
except KeyError as e:
    text = _tessaran.format_exception(e)
print(text.splitlines()[0], text.splitlines()[-1])
print(_tessaran.format_exception(ValueError("plain")))
