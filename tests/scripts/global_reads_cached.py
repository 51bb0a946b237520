# A global read at one site while the name moves between the module, the
# builtins and nowhere, and while the same code runs against other globals.
import builtins


def read_len():
    return len("abc")


def read_x():
    return x


def trial(label, fn):
    try:
        print(label, fn())
    except NameError as e:
        print(label, "NameError:", e)


for _ in range(3):
    trial("builtin", read_len)
len = lambda s: 99
trial("module shadows", read_len)
del len
trial("builtin again", read_len)
saved = builtins.len
builtins.len = lambda s: -1
trial("builtin replaced", read_len)
builtins.len = saved
trial("builtin restored", read_len)

trial("unbound", read_x)
x = 1
trial("bound", read_x)
x = 2
trial("rebound", read_x)
del x
trial("deleted", read_x)
builtins.x = "from builtins"
trial("in builtins", read_x)
x = "module"
trial("module over builtins", read_x)
del builtins.x
trial("builtins gone", read_x)
del x
trial("both gone", read_x)

code = compile("r = y * 2", "<reads>", "exec")
for g in ({"y": 1}, {"y": 20}, {"y": 1}):
    exec(code, g)
    print("exec", g["r"])
g = {}
try:
    exec(code, g)
except NameError as e:
    print("exec NameError:", e)


def churn(n):
    # Many dicts made and dropped, so freed dict slots come back while the
    # site's entry stays filled.
    for i in range(n):
        d = {"y": i}
        exec(code, d)
    return d["r"]


print("churn", churn(30000), read_len())
