# Recursive data structures: an unbalanced binary search tree of objects,
# depth-first walks, and tuple-built trees checked recursively.
class Node:
    __slots__ = ("key", "left", "right", "count")

    def __init__(self, key):
        self.key = key
        self.left = None
        self.right = None
        self.count = 1


def insert(root, key):
    if root is None:
        return Node(key)
    node = root
    while True:
        if key == node.key:
            node.count += 1
            return root
        if key < node.key:
            if node.left is None:
                node.left = Node(key)
                return root
            node = node.left
        else:
            if node.right is None:
                node.right = Node(key)
                return root
            node = node.right


def height(node):
    if node is None:
        return 0
    return 1 + max(height(node.left), height(node.right))


def inorder(node, out):
    if node is not None:
        inorder(node.left, out)
        out.append(node.key)
        inorder(node.right, out)


def make_tree(depth):
    if depth == 0:
        return (None, None)
    depth -= 1
    return (make_tree(depth), make_tree(depth))


def check(tree):
    left, right = tree
    if left is None:
        return 1
    return 1 + check(left) + check(right)


def main():
    root = None
    seed = 99
    for _ in range(40000):
        seed = (seed * 1103515245 + 12345) % 2147483648
        root = insert(root, seed % 50000)
    keys = []
    inorder(root, keys)
    print(len(keys), height(root), keys[:3], keys[-3:])
    total = 0
    for depth in range(4, 15, 2):
        iterations = 2 ** (14 - depth + 5)
        for _ in range(iterations):
            total += check(make_tree(depth))
        print(depth, iterations, total)


main()
