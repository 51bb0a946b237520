# A tokenizer and recursive-descent parser for arithmetic with variables,
# building an AST of tuples and evaluating it many times.
def tokenize(text):
    tokens = []
    i = 0
    n = len(text)
    while i < n:
        c = text[i]
        if c.isspace():
            i += 1
        elif c.isdigit():
            j = i
            while j < n and (text[j].isdigit() or text[j] == "."):
                j += 1
            tokens.append(("num", float(text[i:j])))
            i = j
        elif c.isalpha():
            j = i
            while j < n and text[j].isalnum():
                j += 1
            tokens.append(("name", text[i:j]))
            i = j
        else:
            tokens.append(("op", c))
            i += 1
    tokens.append(("end", None))
    return tokens


class Parser:
    def __init__(self, tokens):
        self.tokens = tokens
        self.pos = 0

    def peek(self):
        return self.tokens[self.pos]

    def take(self):
        t = self.tokens[self.pos]
        self.pos += 1
        return t

    def expr(self):
        node = self.term()
        while self.peek() in (("op", "+"), ("op", "-")):
            op = self.take()[1]
            node = (op, node, self.term())
        return node

    def term(self):
        node = self.factor()
        while self.peek() in (("op", "*"), ("op", "/")):
            op = self.take()[1]
            node = (op, node, self.factor())
        return node

    def factor(self):
        kind, value = self.take()
        if kind == "num":
            return ("num", value)
        if kind == "name":
            return ("var", value)
        if value == "(":
            node = self.expr()
            self.take()
            return node
        if value == "-":
            return ("neg", self.factor())
        raise SyntaxError("unexpected %r" % (value,))


def evaluate(node, env):
    kind = node[0]
    if kind == "num":
        return node[1]
    if kind == "var":
        return env[node[1]]
    if kind == "neg":
        return -evaluate(node[1], env)
    a = evaluate(node[1], env)
    b = evaluate(node[2], env)
    if kind == "+":
        return a + b
    if kind == "-":
        return a - b
    if kind == "*":
        return a * b
    return a / b if b else 0.0


SOURCES = [
    "x * (y + 3.5) - z / 2",
    "-(a + b) * (a - b) + c * c",
    "((x + 1) * (x + 2) * (x + 3)) / (y + 1)",
    "a * b * c - x * y * z + 10 / (a + 1)",
]


def main():
    total = 0.0
    trees = []
    for _ in range(800):
        for s in SOURCES:
            trees.append(Parser(tokenize(s)).expr())
    for i in range(15000):
        env = {"x": i % 7, "y": i % 5, "z": i % 3 + 1, "a": i % 4, "b": 2.0, "c": i % 9}
        for t in trees[:8]:
            total += evaluate(t, env)
    print("%.4f" % total, len(trees))


main()
