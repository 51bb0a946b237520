# A hand-written text tokenizer: a character-by-character lexer for a small
# programming language (names, keywords, numbers, strings with escapes,
# operators, comments, indentation), then token statistics.
KEYWORDS = {"def", "return", "if", "else", "while", "for", "in", "and", "or", "not", "let"}
OPERATORS = ["==", "!=", "<=", ">=", "->", "+=", "-=", "**", "//",
             "+", "-", "*", "/", "%", "<", ">", "=", "(", ")", "[", "]", "{", "}", ",", ":", "."]
OP_FIRST = {}
for op in OPERATORS:
    OP_FIRST.setdefault(op[0], []).append(op)

SNIPPETS = [
    'def area(w, h) -> int:\n    return w * h  # rectangle\n',
    'let name = "tok\\"en\\n" + \'single\'\n',
    'while count <= 10_000 and not done:\n    count += step ** 2 // 3\n',
    'for item in [1, 2.5, 3e-2, 0x1F]:\n    total -= item % 7\n',
    'if a != b or c >= d:\n    print(obj.attr[idx], {k: v})\nelse:\n    pass\n',
]


class Token:
    __slots__ = ("kind", "text", "line")

    def __init__(self, kind, text, line):
        self.kind = kind
        self.text = text
        self.line = line


def tokenize(src):
    out = []
    i = 0
    n = len(src)
    line = 1
    at_line_start = True
    indents = [0]
    while i < n:
        if at_line_start:
            col = 0
            while i < n and src[i] == " ":
                col += 1
                i += 1
            if i < n and src[i] != "\n":
                if col > indents[-1]:
                    indents.append(col)
                    out.append(Token("INDENT", "", line))
                while col < indents[-1]:
                    indents.pop()
                    out.append(Token("DEDENT", "", line))
            at_line_start = False
            continue
        c = src[i]
        if c == "\n":
            out.append(Token("NEWLINE", "\n", line))
            line += 1
            i += 1
            at_line_start = True
        elif c == " " or c == "\t":
            i += 1
        elif c == "#":
            while i < n and src[i] != "\n":
                i += 1
        elif c.isalpha() or c == "_":
            j = i + 1
            while j < n and (src[j].isalnum() or src[j] == "_"):
                j += 1
            word = src[i:j]
            out.append(Token("KEYWORD" if word in KEYWORDS else "NAME", word, line))
            i = j
        elif c.isdigit():
            j = i + 1
            if c == "0" and j < n and src[j] in "xX":
                j += 1
                while j < n and src[j] in "0123456789abcdefABCDEF_":
                    j += 1
            else:
                while j < n and (src[j].isdigit() or src[j] in "._eE"):
                    if src[j] in "eE" and j + 1 < n and src[j + 1] in "+-":
                        j += 1
                    j += 1
            out.append(Token("NUMBER", src[i:j], line))
            i = j
        elif c == '"' or c == "'":
            j = i + 1
            parts = []
            while src[j] != c:
                if src[j] == "\\":
                    parts.append({"n": "\n", "t": "\t"}.get(src[j + 1], src[j + 1]))
                    j += 2
                else:
                    parts.append(src[j])
                    j += 1
            out.append(Token("STRING", "".join(parts), line))
            i = j + 1
        else:
            for op in OP_FIRST.get(c, ()):
                if src.startswith(op, i):
                    out.append(Token("OP", op, line))
                    i += len(op)
                    break
            else:
                raise SyntaxError("bad character %r on line %d" % (c, line))
    while len(indents) > 1:
        indents.pop()
        out.append(Token("DEDENT", "", line))
    return out


def main():
    src = "".join(SNIPPETS[(i * 7) % len(SNIPPETS)] for i in range(1500))
    kinds = {}
    texts = {}
    lines = 0
    for _ in range(4):
        toks = tokenize(src)
        for t in toks:
            kinds[t.kind] = kinds.get(t.kind, 0) + 1
            if t.kind in ("NAME", "OP"):
                texts[t.text] = texts.get(t.text, 0) + 1
        lines += toks[-1].line
    for k in sorted(kinds):
        print(k, kinds[k])
    top = sorted(texts.items(), key=lambda kv: (-kv[1], kv[0]))[:8]
    print(top)
    print(lines, sum(len(t.text) for t in toks))


main()
