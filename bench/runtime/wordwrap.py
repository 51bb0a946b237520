# Text processing: build a text, split it into paragraphs, normalise words,
# wrap to a width, justify, and count letters.
WORDS = ("the quick brown fox jumps over a lazy dog while seven wizards quietly "
         "hex jovial knights and brave zebras galloping across misty valleys "
         "under pale silver moons, sometimes pausing; often racing! never sleeping?").split()


def make_text(n_paragraphs):
    seed = 12345
    paras = []
    for p in range(n_paragraphs):
        words = []
        for _ in range(40 + p % 60):
            seed = (seed * 1103515245 + 12345) % 2147483648
            w = WORDS[seed % len(WORDS)]
            if seed % 11 == 0:
                w = w.capitalize()
            words.append(w)
        paras.append(" ".join(words))
    return "\n\n".join(paras)


def wrap(paragraph, width):
    lines = []
    line = []
    length = 0
    for word in paragraph.split():
        if line and length + 1 + len(word) > width:
            lines.append(line)
            line = []
            length = 0
        if line:
            length += 1
        line.append(word)
        length += len(word)
    if line:
        lines.append(line)
    return lines


def justify(words, width):
    if len(words) == 1:
        return words[0].ljust(width)
    gaps = len(words) - 1
    spaces = width - sum(len(w) for w in words)
    each, extra = divmod(spaces, gaps)
    out = []
    for i, w in enumerate(words[:-1]):
        out.append(w)
        out.append(" " * (each + (1 if i < extra else 0)))
    out.append(words[-1])
    return "".join(out)


def main():
    text = make_text(900)
    total = 0
    letters = {}
    for width in (40, 60, 72):
        for para in text.split("\n\n"):
            lines = wrap(para, width)
            body = [justify(l, width) for l in lines[:-1]]
            body.append(" ".join(lines[-1]))
            block = "\n".join(body)
            total += len(block) + block.count("  ")
    for ch in text.lower():
        if ch.isalpha():
            letters[ch] = letters.get(ch, 0) + 1
    clean = [w.strip(",;!?").lower() for w in text.split()]
    longest = max(clean, key=len)
    print(total, longest, sorted(letters.items())[:5], len(set(clean)))
    print(text[:60].upper().replace(" ", "_"))


main()
