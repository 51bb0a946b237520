# binascii where this runtime and CPython agree: hexlify with and without a
# one-character separator, unhexlify, base64 both ways over every remainder
# length and whitespace, crc32 with start values, and the common refusals.
import binascii

for data in [b"", b"\x00", b"\x01\xab", bytes(range(256)), bytearray(b"xyz"), b"hello world"]:
    print(binascii.hexlify(data), binascii.b2a_hex(data), binascii.hexlify(data, "-"), binascii.hexlify(data, b":"))
for text in ["", "0A0b", "deadBEEF", b"00ff", bytearray(b"7f80")]:
    print(binascii.unhexlify(text), binascii.a2b_hex(text))
for data in [b"", b"A", b"AB", b"ABC", b"ABCD", bytes(range(256)), "é€😀".encode(), bytearray(b"\xff\xfe")]:
    enc = binascii.b2a_base64(data)
    print(enc, binascii.b2a_base64(data, newline=False), binascii.a2b_base64(enc))
for text in ["QUJD", "QU JD\n", "QUJD\r\n", "QQ==", "QUI=", b"Zm9v\tYmFy", "QQ==QUJD", "QQ==!!"]:
    print(binascii.a2b_base64(text))
for data, start in [(b"", 0), (b"", -1), (b"a", 0), (b"hello", 0), (b"hello", 12345), (bytes(range(256)), 0),
                    ("é".encode(), 0), (b"x" * 1000, 2**32 + 5), (b"abc", -2)]:
    print(binascii.crc32(data, start), binascii.crc32(data) if start == 0 else "")
print(binascii.crc32(b"ab") == binascii.crc32(b"b", binascii.crc32(b"a")))

for name, arg in [("unhexlify", "abc"), ("unhexlify", "zz"), ("unhexlify", "0 "), ("a2b_hex", "+f")]:
    try:
        getattr(binascii, name)(arg)
    except binascii.Error as e:
        print(name, repr(arg), e)
