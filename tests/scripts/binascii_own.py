# binascii where this runtime has its own answers: str data is taken as its
# UTF-8 bytes everywhere, a separator longer than one byte uses its first
# byte, base64 refuses any byte outside the alphabet and the five skipped
# whitespace bytes, a non-int crc32 start is ignored, Error is ValueError
# itself, and the refusals carry the implementation's own names.
# expected: written by hand (these differ from CPython on purpose)
import binascii

print(binascii.hexlify("é"), binascii.hexlify(b"abc", ":;"), binascii.hexlify(b"ab", b""), binascii.hexlify(b"ab", None))
print(binascii.b2a_base64("é"), binascii.crc32("é") == binascii.crc32(b"\xc3\xa9"), binascii.a2b_base64(b"QQ"))
print(binascii.crc32(b"a", 1.5) == binascii.crc32(b"a"), binascii.crc32(b"a", "x") == binascii.crc32(b"a"),
      binascii.crc32(b"a", True) == binascii.crc32(b"a", 1))
print(binascii.b2a_base64(b"A", newline=0), binascii.b2a_base64(b"A", newline=[1]), binascii.b2a_base64(b"", newline=False))
print(binascii.Error is ValueError)
for text in ["Q!", "\x0b", "QQ=\x00", "QU-J"]:
    try:
        print(binascii.a2b_base64(text))
    except binascii.Error as e:
        print(repr(text), e)
for f, args in [(binascii.b2a_hex, (5,)), (binascii.hexlify, (b"a", 5)), (binascii.a2b_hex, ([1],)),
                (binascii.a2b_base64, (None,)), (binascii.b2a_base64, (1.5,)), (binascii.crc32, (3,)),
                (binascii.hexlify, ()), (binascii.unhexlify, ()), (binascii.crc32, ()), (binascii.a2b_base64, ())]:
    try:
        f(*args)
    except TypeError as e:
        print("TypeError:", e)
try:
    binascii.unhexlify("é0")
except ValueError as e:
    print("ValueError:", e)
