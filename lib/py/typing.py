# Placeholders for the typing names, enough for annotations and imports:
# subscripting one gives it back, calling one is refused.


class _Any:
    def __getitem__(self, item):
        return self

    def __call__(self, *args, **kwargs):
        raise TypeError("typing constructs are not callable")

    def __repr__(self):
        return "typing"


Any = _Any()
_special = _Any()
Optional = Union = List = Dict = Tuple = Set = Callable = _special
Iterable = Iterator = Sequence = Mapping = Type = Generic = Protocol = _special
TypeVar = ClassVar = Final = Literal = Awaitable = Coroutine = Generator = _special

TYPE_CHECKING = False


def cast(t, v):
    return v


def overload(f):
    return f


def final(f):
    return f


def runtime_checkable(f):
    return f


class NamedTuple:
    pass
