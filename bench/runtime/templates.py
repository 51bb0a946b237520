# A small template engine: templates with {{ expr|filter }}, {% for %} and
# {% if %} blocks are parsed once into node trees, then rendered against
# many contexts (dotted lookups, filters, loop variables, HTML escaping).
def escape(s):
    return (s.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
            .replace('"', "&quot;"))


FILTERS = {
    "upper": lambda v: str(v).upper(),
    "title": lambda v: str(v).title(),
    "len": lambda v: len(v),
    "money": lambda v: "%.2f" % v,
    "e": lambda v: escape(str(v)),
}


class Text:
    def __init__(self, text):
        self.text = text

    def render(self, ctx, out):
        out.append(self.text)


class Var:
    def __init__(self, expr):
        parts = [p.strip() for p in expr.split("|")]
        self.path = parts[0].split(".")
        self.filters = [FILTERS[f] for f in parts[1:]]

    def render(self, ctx, out):
        v = lookup(ctx, self.path)
        for f in self.filters:
            v = f(v)
        out.append(v if isinstance(v, str) else str(v))


class For:
    def __init__(self, name, path, body):
        self.name = name
        self.path = path.split(".")
        self.body = body

    def render(self, ctx, out):
        items = lookup(ctx, self.path)
        n = len(items)
        for i, item in enumerate(items):
            inner = dict(ctx)
            inner[self.name] = item
            inner["loop"] = {"index": i + 1, "first": i == 0, "last": i == n - 1}
            for node in self.body:
                node.render(inner, out)


class If:
    def __init__(self, cond, body, orelse):
        self.negate = cond.startswith("not ")
        self.path = (cond[4:] if self.negate else cond).strip().split(".")
        self.body = body
        self.orelse = orelse

    def render(self, ctx, out):
        v = bool(lookup(ctx, self.path))
        for node in (self.body if v != self.negate else self.orelse):
            node.render(ctx, out)


def lookup(ctx, path):
    v = ctx[path[0]]
    for p in path[1:]:
        v = v[p] if isinstance(v, dict) else getattr(v, p)
    return v


def parse(src):
    pos = 0
    stack = [("root", [], None)]
    while pos < len(src):
        a = src.find("{{", pos)
        b = src.find("{%", pos)
        starts = [x for x in (a, b) if x >= 0]
        if not starts:
            stack[-1][1].append(Text(src[pos:]))
            break
        s = min(starts)
        if s > pos:
            stack[-1][1].append(Text(src[pos:s]))
        if s == a:
            e = src.index("}}", s)
            stack[-1][1].append(Var(src[s + 2:e].strip()))
            pos = e + 2
            continue
        e = src.index("%}", s)
        words = src[s + 2:e].split()
        pos = e + 2
        if words[0] == "for":
            stack.append(("for", [], (words[1], words[3])))
        elif words[0] == "if":
            stack.append(("if", [], " ".join(words[1:])))
        elif words[0] == "else":
            kind, body, arg = stack.pop()
            stack.append(("else", [], (arg, body)))
        elif words[0] == "endfor":
            kind, body, arg = stack.pop()
            stack[-1][1].append(For(arg[0], arg[1], body))
        elif words[0] == "endif":
            kind, body, arg = stack.pop()
            if kind == "else":
                stack[-1][1].append(If(arg[0], arg[1], body))
            else:
                stack[-1][1].append(If(arg, body, []))
    return stack[0][1]


PAGE = """<html><h1>{{ shop.name|upper }}</h1>
{% if user.vip %}<p class="vip">Welcome back, {{ user.name|title }}!</p>{% else %}<p>Hello {{ user.name|e }}</p>{% endif %}
<ul>{% for order in orders %}
  <li id="o{{ loop.index }}">{{ order.item|e }} x{{ order.qty }} = {{ order.total|money }}{% if loop.last %} (latest){% endif %}
  {% for tag in order.tags %}<span>{{ tag }}</span>{% endfor %}</li>{% endfor %}
</ul><p>{{ orders|len }} orders</p>{% if not user.vip %}<a href="/join">join</a>{% endif %}</html>
"""


class User:
    def __init__(self, name, vip):
        self.name = name
        self.vip = vip


def main():
    nodes = parse(PAGE)
    items = ["lamp <desk>", "chair & table", "pen", 'book "B"', "mug"]
    total_len = 0
    sig = 0
    for u in range(8000):
        orders = []
        for k in range(u % 6 + 1):
            qty = (u + k) % 4 + 1
            orders.append({"item": items[(u + k) % 5], "qty": qty,
                           "total": qty * (1.25 + k), "tags": ["t%d" % (k % 3), "new"][: k % 3]})
        ctx = {"shop": {"name": "corner shop"}, "user": User("ann lee %d" % u, u % 3 == 0),
               "orders": orders}
        out = []
        for node in nodes:
            node.render(ctx, out)
        page = "".join(out)
        total_len += len(page)
        sig = (sig * 31 + len(page) * 7 + page.count("<")) % 1000000007
    print(total_len, sig)
    print(page)


main()
