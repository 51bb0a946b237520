# The sys module: names and version, the module table, argv, the recursion
# limit, interning, getsizeof, exc_info, exit, print_exception and the two
# text streams.
# expected: written by hand (sys here is this runtime's own: its version,
# platform, byte-counting write, exc_info without tracebacks and
# print_exception differ from CPython)
import sys

print(sys.platform, sys.version, sys.version_info, sys.version_info == (3, 14, 0))
print(sys.implementation.name, sys.implementation.version, sys.byteorder)
print(sys.maxsize == 9223372036854775807, sys.argv, sys.path)
print(sys.modules is sys.modules["sys"].modules, sys.modules["sys"] is sys, "__main__" in sys.modules)

# Streams: write answers the number of UTF-8 bytes.
n = sys.stdout.write("é")
print("", n)
print(sys.stdout.write(""), sys.stdout.write("abc\n"), sys.stderr.write("to stderr\n"))
print(sys.stdout.flush(), sys.stderr.flush(1, 2))
try:
    sys.stdout.write(5)
except TypeError as e:
    print("TypeError:", e)
try:
    sys.stdout.write()
except TypeError as e:
    print("TypeError:", e)
print("via print", file=sys.stdout)

# Recursion limit, intern, getsizeof.
print(sys.getrecursionlimit())
sys.setrecursionlimit(3)
print(sys.getrecursionlimit())
sys.setrecursionlimit(10**6)
print(sys.getrecursionlimit())
sys.setrecursionlimit(600)
try:
    sys.setrecursionlimit("9")
except TypeError as e:
    print("TypeError:", e)
x = "ab"
print(sys.intern(x + "c") is sys.intern("abc"), sys.intern("q"))
print(sys.getsizeof([1, 2, 3]), sys.getsizeof(), sys.getsizeof(None, 1))

# exc_info
print(sys.exc_info())
try:
    raise ValueError("outer")
except ValueError as outer:
    info = sys.exc_info()
    print(info[0] is ValueError, info[1] is outer, info[2])
    try:
        raise KeyError("inner")
    except KeyError as inner:
        print(sys.exc_info()[1] is inner)
    print(sys.exc_info()[1] is outer)
print(sys.exc_info())

# exit
for args in [(), (3,), (3, 4), (None,), ("text",)]:
    try:
        sys.exit(*args)
    except SystemExit as e:
        print("SystemExit", e.args)

# print_exception: a file given by keyword is not read.
try:
    raise ValueError("shown")
except ValueError as e:
    sys.print_exception(e, sys.stdout)
    sys.print_exception(e, file=sys.stdout)
    sys.print_exception(e, None)
try:
    sys.print_exception(ValueError("x"), 5)
except AttributeError:
    print("AttributeError: a file without write")
