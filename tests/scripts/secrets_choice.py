# expected: written by hand
# secrets.choice draws with rejection: four bytes read big-endian, and a
# draw at or above the largest multiple of the length is thrown away, so no
# index is favoured. A scripted random source shows which draws are kept.
import secrets


class Scripted:
    def __init__(self, draws):
        self.data = []
        for d in draws:
            self.data.extend([(d >> 24) & 255, (d >> 16) & 255, (d >> 8) & 255, d & 255])
        self.calls = []

    def random(self, n):
        self.calls.append(n)
        out = bytes(self.data[:n])
        self.data = self.data[n:]
        return out


def run(seq, draws):
    source = Scripted(draws)
    secrets._hash = source
    picked = secrets.choice(seq)
    print(len(seq), [hex(d) for d in draws], "->", repr(picked), "calls", source.calls, "left", len(source.data))


run("abc", [5])
run("abc", [0xFFFFFFFF, 5])             # 2**32 - 1 is past 3 * 1431655765
run("abc", [0xFFFFFFFE, 7])             # the last multiple's start is kept
run([10, 20, 30, 40, 50, 60, 70], [0xFFFFFFFC, 0xFFFFFFFB, 3])
run([1, 2], [0xFFFFFFFF])               # 2 divides 2**32: nothing is thrown away
run(range(100), [4294967200, 4294967199])  # 2**32 - 96 is the limit
run(range(5000000000), [1, 2, 3])       # past 2**32: five bytes a draw
run((7,), [0xDEADBEEF])
