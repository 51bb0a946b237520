# isinstance and issubclass, the attribute builtins, callable, hash,
# format, compile and exec, vars and globals, __import__, print to a file.
import sys
import builtins_pkg.writer

builtins_writer = builtins_pkg.writer

print(isinstance(1, int), isinstance(True, int), isinstance(1.5, (str, (list, float))), isinstance("a", ()))
print(isinstance(None, object), isinstance([], (tuple, list)), isinstance(b"", str))
print(issubclass(bool, int), issubclass(int, (str, object)), issubclass(KeyError, LookupError))
print(isinstance(ValueError("x"), Exception), issubclass(TimeoutError, OSError),
      issubclass(UnicodeDecodeError, UnicodeError), isinstance(sys, object))
for bad in [lambda: isinstance(1, 2), lambda: isinstance(1, "int"), lambda: issubclass(1, int),
            lambda: issubclass("bool", int)]:
    try:
        bad()
    except TypeError as e:
        print("TypeError:", e)

# Attributes by name, on a module.
setattr(builtins_writer, "added", 5)
print(getattr(builtins_writer, "added"), hasattr(builtins_writer, "added"), builtins_writer.added)
print(getattr(builtins_writer, "missing", "default"), hasattr(builtins_writer, "missing"))
print(getattr(sys, "plat" + "form") == sys.platform, getattr(1, "nope", None))
print(hasattr("abc", "upper"), hasattr("abc", "nope"), getattr("abc", "upper") is not None)
try:
    getattr(builtins_writer, "missing")
except AttributeError:
    print("AttributeError")

# callable
print([callable(x) for x in (len, print, int, ValueError, lambda: 0, "a".upper, 1, "s", None, [], sys)])

# hash: equal numbers hash alike; tuples of hashables hash; containers refuse.
print(hash(1) == hash(1.0) == hash(True), hash("abc") == hash("ab" + "c"), hash((1, "a")) == hash((1, "a")))
print(hash(0) == hash(False) == hash(0.0), hash(None) == hash(None))
for v in ([], {}, {1}, [[1]]):
    try:
        hash(v)
    except TypeError as e:
        print("TypeError:", e)

# format
print(format(3.14159, ".2f"), format(42), format("x", ">3") + "|", format(5, "05d"), format(True), format(-7, "+"))
print(repr(format("")), format(12345.678, ",.1f"), format(255, "x"), format(1e20))

# compile and exec
exec("x = 41 + 1")
print(x)
g = {}
exec("y = 2\nz = y * 3", g)
print(g["y"], g["z"])
loc = {}
exec("a = 1", {}, loc)
print(loc)
code = compile("w = 'compiled'", "f.py", "exec")
exec(code)
print(w)
exec(code, None, None)
print(exec("pass"))

# globals and vars at module level
print(globals() is vars(), globals()["x"], vars()["__name__"])


def f():
    inner = 1
    return globals()["x"], "inner" in globals()


print(f())

# __import__
print(__import__("sys") is sys)
top = __import__("builtins_pkg.leaf")
print(top.__name__, top.loaded)
print(__import__("builtins_pkg.leaf", None, None, ["value"]).value)
print(__import__("builtins_pkg.leaf", None, None, []).__name__)
print(__import__("builtins_pkg.leaf", None, None, ()).__name__, __import__("builtins_pkg.leaf", None, None, None).__name__)
try:
    __import__("no_such_module_here")
except ImportError as e:
    print(isinstance(e, ModuleNotFoundError), e)

# print through a file object's write
print("a", 1, sep="-", end="!", file=builtins_writer)
print(file=builtins_writer)
print("x", "y", sep=None, end=None, file=builtins_writer)
print(*[1, 2, 3], sep=", ", file=builtins_writer)
text = ""
for piece in builtins_writer.calls:
    text = text + piece
print(repr(text))
print("to stdout", file=None)
print("to sys.stdout", file=sys.stdout)
