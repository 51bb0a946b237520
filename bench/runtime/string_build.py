# String building: join of many pieces, repeated +=, f-strings and % formatting.
def main():
    parts = []
    for i in range(150000):
        parts.append(str(i % 1000))
    s = ",".join(parts)
    acc = ""
    for i in range(30000):
        acc += chr(97 + i % 26)
    lines = []
    for i in range(30000):
        lines.append(f"{i:05d}|{i % 7}" + "%s-%d" % ("k", i))
    h = 0
    for ch in acc:
        h = (h * 31 + ord(ch)) % 1000000007
    return len(s), s.count("9"), len(acc), acc[-5:], len("\n".join(lines)), lines[-1], h


print(main())
