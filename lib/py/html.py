# html: escaping text for HTML and replacing character references. Only the
# fifteen names below are known; any other reference is left as written.

__all__ = ["escape", "unescape"]

_NAMED = {
    "amp": "&", "lt": "<", "gt": ">", "quot": '"', "apos": "'",
    "nbsp": "\u00a0", "copy": "\u00a9", "reg": "\u00ae", "hellip": "\u2026",
    "mdash": "\u2014", "ndash": "\u2013", "laquo": "\u00ab", "raquo": "\u00bb",
    "times": "\u00d7", "euro": "\u20ac",
}

_DEC = "0123456789"
_HEX = "0123456789abcdefABCDEF"


def escape(s, quote=True):
    s = s.replace("&", "&amp;")
    s = s.replace("<", "&lt;")
    s = s.replace(">", "&gt;")
    if quote:
        s = s.replace('"', "&quot;")
        s = s.replace("'", "&#x27;")
    return s


def _all_in(text, digits):
    if not text:
        return False
    for c in text:
        if c not in digits:
            return False
    return True


def _number_char(number):
    # Surrogates name no character a str can hold.
    if number > 0x10FFFF or 0xD800 <= number <= 0xDFFF:
        return None
    return chr(number)


def _reference(name):
    """The character a reference's name stands for, or None."""
    if name.startswith("#x") or name.startswith("#X"):
        digits = name[2:]
        if _all_in(digits, _HEX):
            return _number_char(int(digits, 16))
        return None
    if name.startswith("#"):
        digits = name[1:]
        if _all_in(digits, _DEC):
            return _number_char(int(digits))
        return None
    return _NAMED.get(name)


def unescape(s):
    if "&" not in s:
        return s
    out = []
    i = 0
    n = len(s)
    while True:
        amp = s.find("&", i)
        if amp < 0:
            out.append(s[i:])
            break
        out.append(s[i:amp])
        semi = s.find(";", amp + 1, amp + 14)
        char = None
        if semi >= 0 and semi - amp <= 12:
            char = _reference(s[amp + 1:semi])
        if char is None:
            out.append("&")
            i = amp + 1
        else:
            out.append(char)
            i = semi + 1
        if i >= n:
            break
    return "".join(out)
