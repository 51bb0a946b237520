# a + b of strs for every pair of lengths around the bound of texts held in
# a str's own slot: the text, its length, and its hash and equality as a
# key against the same text made another way; non-ASCII sides too.
def made_apart(text):
    # The same text built character by character through a join.
    return "".join([ch for ch in text])


bad = 0
count = 0
for left in ("", "a", "é", "ab", "x" * 7, "y" * 8, "z" * 19, "q" * 20, "w" * 37, "v" * 38, "u" * 39, "t" * 40):
    for right in ("", "b", "\u4e2d", "cd", "r" * 9, "s" * 20, "p" * 38, "o" * 39, "😀"):
        s = left + right
        count += 1
        table = {made_apart(left + right): count}
        if (len(s) != len(left) + len(right) or s != made_apart(s) or table.get(s) != count
                or s[:len(left)] != left or s[len(left):] != right or (s.isascii() != (left + right).isascii())):
            bad += 1
            print("MISMATCH", repr(left), repr(right), repr(s))
print(count, "sums", bad, "mismatches")
acc = ""
for k in range(60):
    acc = acc + chr(97 + k % 26)
    if k in (0, 1, 38, 39, 40, 59):
        print(k, len(acc), acc[-3:], hash(acc) == hash(made_apart(acc)))
