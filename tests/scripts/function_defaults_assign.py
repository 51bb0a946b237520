# A function's __defaults__ and __kwdefaults__ assigned after the def: every
# later call sees the new values, whichever path binds it (the call
# instruction, a keyword call, a call from a built-in, a method, a class's
# __init__, a generator), and a wrong type is refused.


def f(a, b=1, c=2):
    return a, b, c


def calls():
    # Through the call instruction: the defaults' tail, a keyword call that
    # leaves the rest to the defaults, a built-in calling back.
    return f(0), f(0, 5), f(0, c=7), f(a=0), list(map(f, [8])), sorted([3, 1], key=f)


def show(*what):
    for w in what:
        print(w)


for _ in range(3):  # warm whatever the call sites keep
    calls()
show(calls(), f.__defaults__)
f.__defaults__ = (10, 20)
show(calls(), f.__defaults__)
f.__defaults__ = (30,)
show(f(0, 1), f(a=0, b=1), f.__defaults__)
# More values than parameters: the last ones are used.
f.__defaults__ = (1, 2, 3, 4)
show(f(), f(9), f.__defaults__)


def errors(*thunks):
    for t in thunks:
        try:
            print("no error", t())
        except TypeError as e:
            # The missing-argument text is worded differently here: only
            # that one is missing is compared.
            print("TypeError:", "missing" if "missing" in str(e) else e)


f.__defaults__ = None
errors(lambda: f(0, 1), lambda: f(0, 1, 2), lambda: f.__defaults__)
f.__defaults__ = (5, 6)
del f.__defaults__
errors(lambda: f(0, 1, 2), lambda: f.__defaults__, lambda: f(0))
errors(*[lambda v=v: setattr(f, "__defaults__", v) for v in ([1, 2], 3, "ab", {1: 2})])
show(f.__defaults__, "__defaults__" in f.__dict__)


class K:
    def __init__(self, x, y=1):
        self.xy = x, y

    def m(self, p=1, q=2):
        return p, q


K.__init__.__defaults__ = (50,)
K.m.__defaults__ = (60, 70)
k = K(4)
show(k.xy, k.m(), k.m(1), K.m(k, q=0))


def gen(n, step=1):
    yield from range(0, n, step)


gen.__defaults__ = (2,)
show(list(gen(6)), list(gen(6, 3)))


def kw(a, *, k=1, j=2):
    return a, k, j


show(kw(0), kw.__kwdefaults__)
kw.__kwdefaults__ = {"j": 20, "k": 10}  # other order than the def's
show(kw(0), kw(0, k=3), kw.__kwdefaults__)
kw.__kwdefaults__ = {"k": 5}
errors(lambda: kw(0), lambda: kw(0, j=1), lambda: kw.__kwdefaults__)
kw.__kwdefaults__ = None
errors(lambda: kw(0), lambda: kw(0, k=1, j=1), lambda: kw.__kwdefaults__)
kw.__kwdefaults__ = {"k": 1, "j": 2}
del kw.__kwdefaults__
errors(lambda: kw(0, j=1), lambda: kw.__kwdefaults__)
errors(lambda: setattr(kw, "__kwdefaults__", (("k", 1),)), lambda: setattr(kw, "__kwdefaults__", 0))


# A parameter without a default gets one.
def bare(x):
    return x


errors(bare)
bare.__defaults__ = ("given",)
show(bare(), bare(1), list(map(bare, [2])))
