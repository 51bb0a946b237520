# Method calls on instances: small objects made, read and updated.
class Vec:
    def __init__(self, x, y):
        self.x = x
        self.y = y

    def add(self, other):
        return Vec(self.x + other.x, self.y + other.y)

    def dot(self, other):
        return self.x * other.x + self.y * other.y


class Counter:
    def __init__(self):
        self.n = 0

    def bump(self, k):
        self.n += k
        return self.n


def main():
    c = Counter()
    v = Vec(1, 2)
    acc = 0
    for i in range(450000):
        w = v.add(Vec(i % 5, 3))
        acc = (acc + w.dot(v) + c.bump(i % 3)) % 1000000007
    return acc, c.n


print(main())
