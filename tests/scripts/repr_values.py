# Reprs and plain string forms: numbers, floats in fixed and scientific
# form, str quoting and escapes, bytes escapes, nested containers and
# exceptions, shown through repr(), str conversion and containers.

INF = 1e300 * 1e300
NAN = INF - INF
MAX = 9223372036854775807

for v in (0, -1, 2**31, -2**31 - 1, MAX, -MAX - 1, True, False, None, ...):
    print(repr(v), f"{v}", [v])
for v in (1.0, -0.0, 0.0, 0.1, 1e16, 1e15, 123456789012345.6, 0.0001, 0.00001, 1.5e300, 1e-300,
          2.5e-5, 5e-324, 1.7976931348623157e308, 1 / 3, 2 / 3, 100.0, 1e22, 1.25e-7, 123.456,
          INF, -INF, NAN, 0.1 + 0.2, 9007199254740993.0, -1e-5):
    print(repr(v), f"{v}", (v,))

texts = (
    "", "a", "it's", 'say "hi"', "both ' and \"", "\\", "tab\there", "nl\nx", "cr\rx",
    "\x00\x01\x1f", "\x7f", "é", "日本語", "\U0001f600", "☃ snow", "'", '"', "\\'",
    "mixed\t'q'\n", "a\\nb",
)
for t in texts:
    print(repr(t), len(repr(t)), ascii(t), [t])

for b in (b"", b"a", b"it's", b'say "hi"', b"both ' and \"", b"\\", b"\t\n\r", b"\x00\x7f\x80\xff",
          b"\x1f ~", b"'", b'"'):
    print(repr(b), [b], f"{b}")

print([1, [2, [3, [4]]]], (1,), (), ((),), ((1,),), (1, (2,), [3]), [(), []])
print({1: "a", "b": [1, 2], (1, 2): {3: None}}, {}, {"": ""}, {1: {}})
empty = {0} - {0}
print(empty, {1}, {"x"}, [empty], {(1, 2)})
print([None, True, 1.0, "s", b"b", [], (), {}])
print([[], [[]], [[[]]]], {1: [{2: (3,)}]})

try:
    raise ValueError("bad value")
except ValueError as e:
    print(repr(e), f"{e}", [e])
try:
    raise KeyError("k")
except KeyError as e:
    print(repr(e), f"{e}", [e])
try:
    raise TypeError("a", 2)
except TypeError as e:
    print(repr(e), f"{e}")
try:
    raise RuntimeError
except RuntimeError as e:
    print(repr(e), f"[{e}]")
print(repr(ValueError()), repr(KeyError(1, "x")), repr(IndexError([1])))
print(f"{ValueError(1)}", f"{KeyError(1)}", f"{KeyError('a', 'b')}", f"{OSError()}")
