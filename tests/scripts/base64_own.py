# expected: written by hand
# Where base64 differs from CPython's on purpose: text is encoded as UTF-8
# before encoding, "=" ends the data and a missing fill is no error, and any
# other character outside the alphabet is refused, never skipped.
import base64


def attempt(label, fn, *args):
    try:
        r = fn(*args)
    except Exception as e:
        print(label, "->", type(e).__name__, e)
        return
    print(label, "=", repr(r))


attempt("encode text", base64.b64encode, "hi")
attempt("encode text e acute", base64.b64encode, "\u00e9")
attempt("urlsafe text", base64.urlsafe_b64encode, "\u00ff\u00ff")
attempt("no line feed", lambda: b"\n" in base64.b64encode(bytes(100)))
attempt("urlsafe of 251 255", base64.urlsafe_b64encode, bytes([251, 255]))
attempt("standard of 251 255", base64.b64encode, bytes([251, 255]))

# Leniency: "=" ends the data, a missing fill is accepted, white space skipped.
for text in ["QQ", "QQ=", "QQ==!!", "QUJD=QUJD", "Q", "QU JD\n", "QU\tJD\r\n\f", "", "===="]:
    attempt("decode " + repr(text), base64.b64decode, text)
# Everything else outside the alphabet is refused.
for text in ["Q!", "QU-D", "QU_D", "\x0b", "QUJD\x00", "\u00e9\u00e9\u00e9\u00e9", b"QU\xffD", "QU.D"]:
    attempt("decode " + repr(text), base64.b64decode, text)
attempt("urlsafe decode", base64.urlsafe_b64decode, "-_8=")
attempt("urlsafe decode of bytes", base64.urlsafe_b64decode, bytearray(b"-_8"))
attempt("urlsafe decode +/", base64.urlsafe_b64decode, "+/8=")
attempt("urlsafe decode !", base64.urlsafe_b64decode, "-_!8")
attempt("urlsafe decode non-ASCII bytes", base64.urlsafe_b64decode, b"QU\xc3\xa9")
attempt("decode int", base64.b64decode, 5)
attempt("encode int", base64.b64encode, 5)
attempt("encode None", base64.urlsafe_b64encode, None)
print(base64.__all__)
