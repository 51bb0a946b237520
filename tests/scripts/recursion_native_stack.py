# Deep recursion down paths where native code calls back into scripts (a
# generator chain through sum() and next(), a key function, special methods
# calling the built-in of their own kind, exec) ends in RecursionError in
# both builds: the sanitizer build's larger frames meet the native stack
# guard before the count.
import sys
def probe(label, thunk):
    try:
        thunk()
    except BaseException as e:
        print(label, type(e).__name__)
    else:
        print(label, "ok")
def deep_gen_rec(n):
    if n:
        yield sum(deep_gen_rec(n - 1))
    else:
        yield 0
def nxt(n):
    if n:
        yield next(nxt(n - 1))
    else:
        yield 0
def sorted_rec(n):
    return sorted([n], key=lambda x: sorted_rec(n - 1))
class R:
    def __init__(self, c): self.c = c
    def __repr__(self): return "R(" + repr(self.c) + ")"
    def __format__(self, spec): return format(self.c, spec)
    def __eq__(self, o): return self.c == o
    def __hash__(self): return hash(self.c)
    def __len__(self): return len(self.c)
    def __iter__(self): return iter(self.c)
    def __getattr__(self, n): return getattr(self.c, n)
chain = None
for _ in range(5000):
    chain = R(chain)
class Foo: pass
Foo.__repr__ = Foo.__str__
def yf(n):
    if n:
        yield from yf(n - 1)
    else:
        yield 1
def mapped(n):
    return list(map(lambda x: mapped(n - 1), [1])) if n else []
def exec_rec(n):
    exec("exec_rec(n - 1)", {"exec_rec": exec_rec, "n": n})
probe("sum chain", lambda: list(deep_gen_rec(5000)))
probe("next chain", lambda: list(nxt(5000)))
probe("sorted key", lambda: sorted_rec(5000))
probe("repr chain", lambda: repr(chain))
probe("format chain", lambda: format(chain, ""))
probe("eq chain", lambda: chain == 1)
probe("hash chain", lambda: hash(chain))
probe("len chain", lambda: len(chain))
probe("iter chain", lambda: iter(chain))
probe("getattr chain", lambda: chain.zzz)
probe("object.__str__ cycle", lambda: repr(Foo()))
probe("yield from chain", lambda: list(yf(5000)))
probe("map chain", lambda: mapped(5000))
probe("exec chain", lambda: exec_rec(5000))
probe("str list chain", lambda: str([Foo()]))
