# Builtins where this runtime has its own answers: id values, hashes that
# are never negative, dir over class dictionaries only, compile of a code
# object, print's single write per call, and the argument-error wording.
# expected: written by hand (these differ from CPython on purpose)
import builtins_pkg.writer

builtins_writer = builtins_pkg.writer
print(dir())

# id: immediates give their own word, heap objects their slot + 4096.
print(id(True), id(5), id(None), id(False), id(0))
a, b = [1], [1]
print(id(a) != id(b), id(a) == id(a), id(a) >= 4096, id("xy") >= 4096)

# hash: the built-in hash with its two top bits cleared.
print(hash(-1) >= 0, hash(2**62) >= 0, hash(-2**62 * 2) >= 0, hash(-1.5) >= 0, hash((-1, -2)) >= 0)
print(hash(2**62) < 2**62, hash(-1) == hash(-1), hash(-1) != hash(-2))
try:
    hash((1, [2]))
except TypeError as e:
    print("TypeError:", e)

# dir
print(dir(5), dir(2.5), dir(None), dir(True))


def strictly_ascending(xs):
    prev = None
    for x in xs:
        if prev is not None and not prev < x:
            return False
        prev = x
    return True


names = dir("")
print("upper" in names, "join" in names, strictly_ascending(names), strictly_ascending(dir(object)))
print("bit_length" in dir(int), "__init__" in dir(object), "mro" in dir(type))
print("append" in dir([]), "bit_length" in dir(True))
print(dir(builtins_writer))


def local_dir():
    hidden = 1
    return "hidden" in dir(), "local_dir" in dir()


print(local_dir())

# vars and globals in a function: function frames have no locals mapping.
def local_vars():
    inner = 2
    return vars() is globals()


print(local_vars())
d = {}
exec("r = globals()\ns = vars()", d)
print(d["r"] is d, d["s"] is d)

# compile
code = compile("q = 1", "f.py", "exec")
print(compile(code) is code, compile(code, "other", "ignored") is code)
for src in ["1 +", "x = (", "return 5"]:
    try:
        compile(src, "f")
    except SyntaxError as e:
        print("SyntaxError:", e)
try:
    exec("def f(:\n  pass")
except SyntaxError as e:
    print("SyntaxError:", e)

# print builds the whole line and writes it once.
print("a", 1, sep="-", end="!", file=builtins_writer)
print(file=builtins_writer)
print(*[1, 2, 3], sep=", ", flush=True, file=builtins_writer)
print(builtins_writer.calls)

# Argument counts and coercions.
tries = [
    lambda: len(1, 2), lambda: isinstance(1), lambda: issubclass(int), lambda: getattr(1),
    lambda: getattr(1, "a", 2, 3), lambda: setattr(1, "a"), lambda: hasattr(1), lambda: delattr(1),
    lambda: callable(), lambda: id(), lambda: hash(1, 2), lambda: format(), lambda: format(1, 2, 3),
    lambda: compile(), lambda: exec(), lambda: __import__(), lambda: repr(), lambda: ascii(1, 2),
    lambda: getattr(1, 5), lambda: setattr(1, None, 2), lambda: hasattr(1, 2.5), lambda: delattr(1, b"x"),
    lambda: format(1, 2), lambda: compile(5), lambda: exec(None), lambda: __import__(5),
    lambda: __build_class__(), lambda: __build_class__(len),
]
for t in tries:
    try:
        t()
        print("no error")
    except TypeError as e:
        print("TypeError:", e)
print(len([1, 2], key=3), repr("x", sep=1))
