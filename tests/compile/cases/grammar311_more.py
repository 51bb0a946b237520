@(lambda f: f)
@x[0].y(z)
def f(): return *a, *b
for x in *a, *b: pass
x = *a,
y = (yield)
del (a), [b, c]
assert (x := 1)
print(f"{x!r}" f'{y:{z}d}' "tail", f"{'a' if b else 'c'}", f"{ {1: 2}[1] }")
print(f"{x:{'>'}{10}}", f"{3.14:.2f}", f"{'{'}")
w = [x for x in range(3) for y in range(x) if (z := y)]
g = (await x async for x in y)
class K(metaclass=M): x = 1; y = 2
if x: y = 1; z = 2
with a: pass
with a as b.c, d as e[0]: pass
try: pass
except: pass
def h(*, a=1, b): pass
def h2(a, /): pass
def h3(**kw): pass
def h4(*args: int): pass
nonsense = a if b else (lambda: c)
v = a.b.c[d](e)(f).g
u = -x ** -y
t = not a == b
s = a < b < c
r = 1 if 2 else 3 if 4 else 5
q = {**a}
p = {}
o = ()
n = []
m = a @ b
l = ~-+a
k = a or b or c and d and e
j = 'implicit' \
    'continuation'
i = ("paren"
     "concat")
h5 = b'abc' b'def'
e1 = 1e10; e2 = 1E-10; e3 = 0.0; e4 = 00; e5 = 0_0; e6 = 1j; e7 = .0j
x[1:2:3] = y
x[::] = y
x[a, b:c] = d
x.y += 1
x[0] **= 2
a = b = c = d
(a) = 1
[a] = 1
(a, b) = 1, 2
a, = 1,
_ = __ = ___ = 1
match x:
    case {**rest}: pass
    case C(): pass
    case C(a, b=c): pass
    case [a, *_, b]: pass
    case (a): pass
    case ("a"): pass
    case -0j: pass
    case a.b(): pass
    case [*x]: pass
    case (a | b | c) as d: pass
    case {"k": [1, {"j": (2, 3)}]}: pass
    case 1 | 2 if x > 1: pass
