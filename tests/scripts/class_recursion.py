# Runaway recursion through attribute hooks, properties and constructors ends
# in RecursionError, never in a crash.
class R:
    def __getattr__(self, name):
        return self.other
try:
    R().x
except RecursionError as e:
    print("RecursionError", e)
class S:
    def __setattr__(self, n, v):
        self.__dict__
        setattr_loop = self
        self.y = v
try:
    S().x = 1
except RecursionError as e:
    print("RecursionError", e)
class P:
    @property
    def p(self):
        return self.p
try:
    P().p
except RecursionError as e:
    print("RecursionError", e)
class Deep:
    def __init__(self, n):
        if n:
            Deep(n - 1)
try:
    Deep(5000)
except RecursionError as e:
    print("RecursionError", e)
