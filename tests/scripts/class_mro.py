# Method resolution orders: C3 for diamonds and deeper graphs, and the
# refusals of bases that cannot be ordered or are not classes.
# expected: written by hand (the refusal messages are this runtime's own:
# one text for every order that fails, duplicates included, and
# "bases must be classes")
def names(cls):
    out = ""
    for k in cls.__mro__:
        out = out + " " + k.__name__
    return out


class A: pass
class B(A): pass
class C(A): pass
class D(B, C): pass
print(names(D))
print(D.__bases__ == (B, C), [k.__name__ for k in D.mro()])


class O1: pass
class O2: pass
class O3: pass
class K1(O1, O2): pass
class K2(O2, O3): pass
class K3(K1, K2): pass
class Z(K3, O3): pass
print(names(Z))


class E(Exception): pass
print(names(E), [k.__name__ for k in type.mro(E)])


def attempt(label, make):
    try:
        make()
        print(label, "made")
    except TypeError as e:
        print(label, "TypeError:", e)


def bad_order():
    class X(A, B): pass


def twice():
    class X(A, A): pass


def not_a_class():
    class X(A, 3): pass


attempt("A then B", bad_order)
attempt("A twice", twice)
attempt("non-class base", not_a_class)


class F(B, C):
    def who(self):
        return "F"
class G(C, B): pass
attempt("F and G", lambda: type("H", (F, G), {}))
print(type("T", (), {}).__mro__[1] is object, type("T", (A,), {"v": 1}).v)
print(type(D) is type, type(D()) is D, type(3) is int, type("s") is str)
