# str case mappings (full mappings, Final_Sigma in lower) and character
# tests, on the cases where this runtime and CPython agree. The rest, with
# this runtime's own rules, is in str_case_own.py.

texts = ["hello", "Hello World", "ßtraße", "ΟΔΟΣ", "ΟΔΟΣ ΟΔΟΣ.", "Σ", "ΑΣ Σ", "İstanbul", "ﬃ",
         "they're bill's friends", "1st 2nd", "hELLO wORLD", "ǆemal", "ÉCOLE école", ""]
for t in texts:
    print(ascii(t), ascii(t.lower()), ascii(t.upper()))

print("ß".upper(), "ß".lower(), "Hello".swapcase(), "ǅ".upper())
print(ascii("ΟΔΟΣ".lower()), ascii("Σ".lower()), ascii("ΑΣ.".lower()), ascii("Α.Σ".lower()))
print(ascii("ΑΣ'Α".lower()), ascii("ΑΣ'".lower()))
print("they're bill's friends".title(), "1st".title(), "hello world".title())
print("hELLO wORLD".capitalize(), "123abc".capitalize(), "".capitalize(), "Hello".swapcase())

tests = [
    ("isalpha", lambda s: s.isalpha()),
    ("isalnum", lambda s: s.isalnum()),
    ("isdigit", lambda s: s.isdigit()),
    ("isdecimal", lambda s: s.isdecimal()),
    ("isnumeric", lambda s: s.isnumeric()),
    ("isspace", lambda s: s.isspace()),
    ("isascii", lambda s: s.isascii()),
    ("islower", lambda s: s.islower()),
    ("isupper", lambda s: s.isupper()),
    ("isidentifier", lambda s: s.isidentifier()),
]
samples = ["", "abc", "ABC", "aBc", "abc1", "123", "0", "é", "É", "ñandú", "héllo wörld", " \t\n", "\u3000",
           "\u00a0", "\u2028", "a b", "_x1", "1x", "é2", "class", "a-b", "ABC1", "Ω", "ω"]
for name, f in tests:
    print(name, [f(s) for s in samples])
