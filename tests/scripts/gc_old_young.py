# Long-lived containers of every kind take new objects while the program
# allocates far past the collection threshold: whatever an old object is
# given later must survive the collections that follow, whichever way it
# was stored. Every value is checked at the end.

class Node:
    __slots__ = ("key", "left", "right")

    def __init__(self, key):
        self.key = key
        self.left = None
        self.right = None


class Plain:
    pass


def churn(n):
    # Short-lived garbage: n small lists.
    i = 0
    while i < n:
        junk = [i, [i]]
        i += 1
    return junk[0]


def build_old():
    root = Node(0)
    nodes = [root]
    for k in range(1, 3000):
        n = Node(k)
        parent = nodes[(k - 1) // 2]
        if parent.left is None:
            parent.left = n
        else:
            parent.right = n
        nodes.append(n)
    return root, nodes


root, nodes = build_old()
table = {}
bag = set()
plain = Plain()
cells = []


def make_counter():
    state = [0]

    def bump(x):
        state[0] = [x, state[0]]  # a new list into an old cell's list
        return state[0]

    return bump


bump = make_counter()
churn(25000)  # everything above is old now

for round in range(24):
    # New objects stored into old ones, by every kind of store.
    nodes[round * 7].left = Node(("left", round))
    table[round] = [round, str(round) * 3]
    table[("t", round)] = {"inner": [round]}
    bag.add(("member", round, str(round)))
    setattr(plain, "a%d" % (round % 5), [round, "attr"])
    nodes.append(Node(round + 10000))
    nodes[round].key = "k" + str(round)
    cells.append(lambda r=round: [r, "closure"])
    bump(round)
    churn(2000)

total = 0
for round in range(24):
    assert nodes[round * 7].left.key == ("left", round)
    total += len(table[round][1]) + table[("t", round)]["inner"][0]
    assert ("member", round, str(round)) in bag
    total += cells[round]()[0]
print("left keys", [nodes[r * 7].left.key[1] for r in range(0, 24, 6)])
print("attrs", [getattr(plain, "a%d" % i) for i in range(5)])
print("keys", [nodes[i].key for i in range(0, 24, 7)], nodes[-1].key)
depth = 0
chain = bump("end")
while isinstance(chain, list):
    depth += 1
    chain = chain[1]
print("chain", depth, "total", total, "set", len(bag), "table", len(table))


def count(node):
    if node is None:
        return 0
    return 1 + count(node.left) + count(node.right)


print("tree", count(root))
