# bytearray: the shared bytes methods give bytearrays, append and extend grow
# it in place, all or nothing. Where this runtime differs from CPython on
# purpose, see bytes_bytearray_own.py.


def show(label, f):
    try:
        r = f()
    except TypeError as e:
        print(label, "-> TypeError:", e)
    except ValueError as e:
        print(label, "-> ValueError:", e)
    else:
        print(label, "->", repr(r))


ba = bytearray(b"  hello, world  ")
cases = [
    ("split", lambda: ba.split()),
    ("split sep", lambda: ba.split(b",")),
    ("split limit", lambda: bytearray(b"a b c").split(None, 1)),
    ("strip", lambda: ba.strip()),
    ("lstrip", lambda: ba.lstrip()),
    ("rstrip chars", lambda: bytearray(b"xxaxx").rstrip(b"x")),
    ("replace", lambda: ba.replace(b"l", bytearray(b"L"))),
    ("replace empty", lambda: bytearray(b"ab").replace(b"", b"-")),
    ("join", lambda: bytearray(b",").join([b"a", bytearray(b"b")])),
    ("bytes join bytearray items", lambda: b",".join([b"a", bytearray(b"b")])),
    ("find", lambda: ba.find(b"o")),
    ("find bytearray sub", lambda: b"hello".find(bytearray(b"ll"))),
    ("startswith", lambda: ba.startswith(b"  h")),
    ("endswith range", lambda: bytearray(b"hello").endswith(b"lo", 0, 5)),
    ("hex", lambda: bytearray(b"\x00\xab").hex()),
    ("decode", lambda: bytearray("é".encode("utf-8")).decode("utf-8")),
    ("split bytearray sep", lambda: b"a-b".split(bytearray(b"-"))),
    ("strip bytearray chars", lambda: b"xax".strip(bytearray(b"x"))),
    ("join bad item", lambda: bytearray(b",").join([b"a", "b"])),
]
for label, f in cases:
    show(label, f)

grow = bytearray(b"ab")
grow.append(99)
grow.append(255)
grow.append(True)
print("append", grow, len(grow))
grow.extend(b"xy")
grow.extend(bytearray(b"z"))
grow.extend([65, 66])
grow.extend((67, 68))
grow.extend(range(48, 51))
print("extend", grow, len(grow))
twice = bytearray(b"abc")
twice.extend(twice)
print("extend self", twice)
keep = bytearray(b"ab")
try:
    keep.extend([1, "x"])
except TypeError:
    print("extend bad item leaves", keep)
