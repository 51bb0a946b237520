# Constructors that fall back on a value's own special methods: __int__ and
# then __index__ for int(), __float__ for float(), __bool__ and __len__ for
# bool(), __str__ and __repr__ for str(); their exceptions pass through.


class Whole:
    def __int__(self):
        return 42

    def __index__(self):
        return 7


class IndexOnly:
    def __index__(self):
        return 3


class Real:
    def __float__(self):
        return 2.5


class Plain:
    pass


class Failing(Exception):
    pass


class Raises:
    def __int__(self):
        raise Failing("from __int__")

    def __float__(self):
        raise Failing("from __float__")

    def __bool__(self):
        raise Failing("from __bool__")

    def __str__(self):
        raise Failing("from __str__")


class Falsy:
    def __bool__(self):
        return False


class Empty:
    def __len__(self):
        return 0


class Full:
    def __len__(self):
        return 2


class Named:
    def __str__(self):
        return "named"


class Shown:
    def __repr__(self):
        return "<shown>"


print(int(Whole()), int(IndexOnly()), float(Real()))
print(bool(Falsy()), bool(Empty()), bool(Full()), bool(Plain()), bool(Named()))
print(str(Named()), str(Shown()), [Shown()], str(Named(), "ignored") if False else "")
for f, x in [(int, Raises()), (float, Raises()), (bool, Raises()), (str, Raises())]:
    try:
        f(x)
    except Failing as e:
        print("Failing:", e)
for f in [int, float]:
    try:
        f(Plain())
    except TypeError as e:
        print("TypeError:", e)
try:
    int(Real())
except TypeError as e:
    print("TypeError:", e)
