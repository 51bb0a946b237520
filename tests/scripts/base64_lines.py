# base64 lines: standard and URL-safe, encoded and decoded back, from bytes
# and from their ASCII text.
import base64
for d in [b"", b"f", b"fo", b"foo", b"foob", b"fooba", b"foobar", bytes([251, 255]), bytes(range(256)), bytearray(b"xyz")]:
    e = base64.b64encode(d)
    u = base64.urlsafe_b64encode(d)
    print(e, u, base64.b64decode(e), base64.urlsafe_b64decode(u), base64.b64decode(e.decode()), base64.urlsafe_b64decode(u.decode()))
print(base64.b64decode("QU JD\n"), base64.b64decode(b"QUJD\r\n"), base64.b64decode("QQ=="), base64.urlsafe_b64decode(b"-_8="))
