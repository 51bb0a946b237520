# A tokenizer and recursive-descent parser for arithmetic with variables and
# function calls, evaluating a batch of expressions and assignments.
OPS = "+-*/%(),="


class Tokens:
    def __init__(self, text):
        self.items = []
        pos, n = 0, len(text)
        while pos < n:
            ch = text[pos]
            if ch.isspace():
                pos += 1
            elif ch.isdigit():
                end = pos
                while end < n and (text[end].isdigit() or text[end] == "."):
                    end += 1
                num = text[pos:end]
                self.items.append(("num", float(num) if "." in num else int(num)))
                pos = end
            elif ch.isalpha() or ch == "_":
                end = pos
                while end < n and (text[end].isalnum() or text[end] == "_"):
                    end += 1
                self.items.append(("name", text[pos:end]))
                pos = end
            elif text.startswith("**", pos):
                self.items.append(("op", "**"))
                pos += 2
            elif ch in OPS:
                self.items.append(("op", ch))
                pos += 1
            else:
                raise SyntaxError(f"bad input at {pos}: {text[pos:]!r}")
        self.i = 0

    def peek(self):
        return self.items[self.i] if self.i < len(self.items) else ("end", None)

    def take(self):
        tok = self.peek()
        self.i += 1
        return tok

    def expect(self, value):
        kind, v = self.take()
        if v != value:
            raise SyntaxError(f"expected {value!r}, got {v!r}")


FUNCS = {"max": max, "min": min, "abs": abs}


class Parser:
    def __init__(self, env):
        self.env = env

    def statement(self, text):
        t = Tokens(text)
        if len(t.items) > 2 and t.items[0][0] == "name" and t.items[1] == ("op", "="):
            t.i = 2
            value = self.expr(t)
            self.env[t.items[0][1]] = value
            return value
        return self.expr(t)

    def expr(self, t):
        v = self.term(t)
        while t.peek() in (("op", "+"), ("op", "-")):
            op = t.take()[1]
            rhs = self.term(t)
            v = v + rhs if op == "+" else v - rhs
        return v

    def term(self, t):
        v = self.power(t)
        while t.peek()[0] == "op" and t.peek()[1] in "*/%":
            op = t.take()[1]
            rhs = self.power(t)
            if op == "*":
                v *= rhs
            elif op == "/":
                v /= rhs
            else:
                v %= rhs
        return v

    def power(self, t):
        base = self.unary(t)
        if t.peek() == ("op", "**"):
            t.take()
            return base ** self.power(t)
        return base

    def unary(self, t):
        if t.peek() == ("op", "-"):
            t.take()
            return -self.unary(t)
        return self.atom(t)

    def atom(self, t):
        kind, v = t.take()
        if kind == "num":
            return v
        if kind == "name":
            if t.peek() == ("op", "("):
                t.take()
                args = [self.expr(t)]
                while t.peek() == ("op", ","):
                    t.take()
                    args.append(self.expr(t))
                t.expect(")")
                return FUNCS[v](*args)
            return self.env[v]
        if v == "(":
            inner = self.expr(t)
            t.expect(")")
            return inner
        raise SyntaxError(f"unexpected {v!r}")


def main():
    p = Parser({"pi": 3.14159})
    lines = ["x = 3", "y = x * 2 + 1", "z = (x + y) ** 2 % 17", "max(x, y, z) - min(1, -x)",
             "r = 2.5", "area = pi * r ** 2", "abs(-area) / (1 + x)", "w = -(-y) + 4 * (z - 2)"]
    out = None
    for i in range(1500):
        p.env["i"] = i
        for line in lines:
            out = p.statement(line)
        out = p.statement("i * 2 + w - x")
    print(out, sorted(p.env.items())[:4])
    bad = 0
    for text in ["1 +", "(2 * 3", "4 $ 5", "foo(1"] * 200:
        try:
            p.statement(text)
        except (SyntaxError, KeyError):
            bad += 1
    print(bad)


main()
