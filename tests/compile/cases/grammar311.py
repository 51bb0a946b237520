# Constructs of the 3.11 grammar that the standard library uses rarely.
import a.b.c as d, e
from ... import (x as y, z,)
from .m import *
x = y = (1, 2,)
a, *b, c = range(10)
[p, (q, r)] = 1, (2, 3)
del a, b[0], c.d,
x: int = 5
(x): int
x.y: "str"
x += 1; x **= 2; x //= 3; x @= m; x >>= 1
if (n := 10) > 5: pass
print(*args, sep='', **kw, end='')
f(a for a in b)
g(x, *y, z=1, *w, **v)
lst = [i * j for i in range(3) if i for j in range(i) if j > 0 if j < 9]
st = {i for i in x}
dc = {k: v for k, v in items()}
ge = (i async for i in ait() if await i)
d = {**a, 'b': 1, **c}
s = {1, 2, *rest}
sl = a[1:2, ::3, ...]
sl2 = a[:], a[1:], a[:-1:], a[x:=1], a[*b]
lam = lambda a, /, b=1, *c, d, e=2, **f: (a, b)
lam2 = lambda: 0
lam3 = lambda *, k: k
def f(a, b: int = 3, /, c: "x" = 4, *args: int, d, e: float = 1.0, **kw) -> None:
    global g1, g2
    nonlocal_name = 1
    return a if b else c
async def co():
    async with a as b, c as (d, e):
        await x
    async for i in y:
        yield i
    return [j async for j in k]
@dec
@dec2(1)
@a.b.c
class C(B, metaclass=M, **kw):
    """doc"""
    def m(self): return super().m()
class D: pass
try:
    pass
except (A, B) as e:
    raise X from e
except C:
    raise
else:
    pass
finally:
    pass
try:
    pass
except* ValueError as eg:
    pass
except* (TypeError, KeyError):
    pass
with (open(a) as f, open(b) as g,):
    pass
with (a, b):
    pass
with (yield):
    pass
while x:
    break
else:
    continue
for i, in x: pass
assert x, "msg"
n = 0x_ff + 0o17 + 0b1_0 + 1_000_000 + 1.5e-3 + .5 + 5. + 3j + 1_0.0_1e+1_0J
s = 'a' "b" '''c''' """d
e""" r'\n' R"\d" u'x'
by = b'y' rb'\z' Br"w"
s2 = "\x41\u00e9\U0001F600\N{BULLET}\N{LATIN SMALL LETTER A}\101\0\
continued\a\b\f\v\t\r\n\\\'\"\q"
b2 = b"\x00\xff\101\n\\\q"
cmp = a < b <= c == d != e > f >= g is h is not i in j not in k
bo = a and b or not c and (d or e)
bits = ~a | b ^ c & d << 1 >> 2
ar = -a + +b * c / d // e % f @ g ** -h ** i
ife = a if b else c if d else e
aw = f"{x!r:>{width}.{prec}} {y=} {z = !s} {w:%Y-%m-%d} {{literal}} {a['k']} {'q'}"
fs2 = f'{x}' f"{y}" "plain" rf"\d{x}" F"{x:{'a'}}"
match command.split():
    case [action]:
        pass
    case [action, obj]:
        pass
    case Point(x=0, y=0) | Point(1, 2):
        pass
    case {"a": 1, **rest}:
        pass
    case {1: _, -2: [*_], 3+4j: (a, b), None: None, True: x}:
        pass
    case [1, 2, *others] if others:
        pass
    case (1 | 2) as z:
        pass
    case "s" "t" | b"u":
        pass
    case -1.5 | a.b.c | Color.RED:
        pass
    case ():
        pass
    case a, b, *c:
        pass
    case _:
        pass
match = 1
match.x = 2
match(x)
case = 3
type = 4
type(x)
_ = 5
print(match, case, type)
x = yield
x = yield from y
x = await z
x = (yield a, b)
x = [*a, *b]
x = *a, *b
x = not a
x = a[b][c](d).e
x = ...
x = None, True, False
x = 'é' + "日本語" + f"{'ü'}"
é = 1
α = β = 2
if a:
    pass
elif b:
    pass
elif c:
    pass
else:
    pass
def g():
    x = yield
    lambda: (yield)
class E(A[int], B):
    x: int
    y: list[int] = []
