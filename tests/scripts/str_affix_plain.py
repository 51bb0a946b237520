# startswith and endswith with one str and no range (the call that takes
# the short path) next to the forms that do not: multi-byte characters,
# empty texts, an affix longer than the text, str subclasses on either
# side, unbound calls and wrong argument types.


class S(str):
    pass


PAIRS = [
    ("hello", "he"), ("hello", "lo"), ("hello", "hello"), ("hello", "hello!"),
    ("hello", ""), ("", ""), ("", "a"), ("h", "h"), ("héllo", "hé"), ("héllo", "llo"),
    ("héllo", "éllo"), ("aé", "é"), ("éa", "é"), ("😀x", "😀"), ("x😀", "😀"),
    ("x😀", "x"), ("日本語", "本語"), ("日本語", "日本"), ("日本語", "本"), ("ab\x00c", "\x00c"),
    (S("hello"), "he"), ("hello", S("lo")), (S("héllo"), S("é")),
]

for text, affix in PAIRS:
    print(repr(text), repr(affix), text.startswith(affix), text.endswith(affix),
          text.startswith(affix, 0), text.endswith(affix, 0, len(text)),
          str.startswith(text, affix), str.endswith(text, affix))

for f in (lambda: "abc".startswith(b"a"), lambda: "abc".endswith(1), lambda: str.startswith(5, "a"),
          lambda: str.endswith(b"abc", "c"), lambda: "abc".startswith(), lambda: "abc".endswith(["c"])):
    try:
        print(f())
    except TypeError:
        print("TypeError")  # the runtime's own text differs
