# bytearray with this runtime's own rules.
# expected: written by hand
# append and extend take the low 8 bits of an integer, with no range check
# (300 appends 44, -1 appends 255); called through the class on a receiver
# that is not a bytearray, they check their argument and append nothing.


def show(label, f):
    try:
        r = f()
    except TypeError as e:
        print(label, "-> TypeError:", e)
    else:
        print(label, "->", repr(r))


ba = bytearray(b"")
ba.append(300)
ba.append(-1)
ba.append(256)
ba.extend([511, -256])
print("low bytes", ba)
b = b"ab"
cases = [
    ("append on bytes", lambda: bytearray.append(b, 1)),
    ("extend on bytes", lambda: bytearray.extend(b, b"cd")),
    ("bytes unchanged", lambda: b),
    ("append str", lambda: ba.append("x")),
    ("append float", lambda: ba.append(1.0)),
    ("append missing", lambda: ba.append()),
    ("append missing receiver", lambda: bytearray.append()),
    ("extend missing", lambda: ba.extend()),
    ("extend bad item", lambda: ba.extend([1, "x"])),
    ("extend int", lambda: ba.extend(5)),
    ("unchanged", lambda: ba),
    ("startswith tuple", lambda: bytearray(b"ab").startswith((b"a",))),
    ("find empty past end", lambda: bytearray(b"abc").find(b"", 9)),
    ("decode no arguments", lambda: bytearray(b"\xffok").decode()),
    ("join receiver list", lambda: bytearray.join([], [b"a"])),
]
for label, f in cases:
    show(label, f)
