# expected: written by hand
# The small library modules where they are deliberately smaller than
# CPython's: dataclass ignores its options and unknown keywords (a factory
# default is made per instance, as in CPython), enum/abc/typing are placeholders, StringIO has no position,
# BytesIO has no read, warnings writes plain text to sys.stderr, polars
# refuses to load.
import sys
import io
import abc
import enum
import typing
import warnings
import dataclasses
import string.templatelib
from string import templatelib

@dataclasses.dataclass(frozen=True)
class Bare:
    x = 1
print(Bare(5, y=2), Bare().x)

@dataclasses.dataclass
class Shared:
    __annotations__ = {"items": list}
    items = dataclasses.field(default_factory=list)

a, b = Shared(), Shared()
a.items.append(1)
print(b.items, a.items is b.items, Shared([2]).items)
print(dataclasses.field(default=4))

class Color(enum.Enum):
    RED = 1
print(Color.RED, enum.Enum.__mro__[0].__name__)

class Shape(abc.ABC):
    @abc.abstractmethod
    def area(self):
        return 0
print(Shape().area())

print(typing.List[int], typing.Optional[str] is typing.Union, typing.Any is typing.List)
print(typing.cast(int, "s"), typing.TYPE_CHECKING, typing.overload(len) is len)
try:
    typing.Dict()
except TypeError as e:
    print(e)
class T(typing.NamedTuple):
    pass
print(T.__mro__[1] is typing.NamedTuple)

s = io.StringIO("ab")
print(s.write("c"), s.getvalue(), s.read(), s.read())
with io.StringIO() as t:
    t.write("x")
    t.flush()
    print(t.getvalue())
bio = io.BytesIO(b"ab")
print(bio.write(b"cd"), bio.getvalue(), hasattr(bio, "read"), io.BytesIO().getvalue())

saved = sys.stderr
sys.stderr = io.StringIO()
warnings.warn("careful")
warnings.warn("careful", DeprecationWarning, stacklevel=2)
captured = sys.stderr.getvalue()
sys.stderr = saved
print(repr(captured))

try:
    import polars
except ImportError as e:
    print(e)
print("polars" in sys.modules)

print(templatelib.Template, templatelib.Interpolation, string.templatelib is templatelib)
tpl = t"a{1 + 1}b"
print(isinstance(tpl, templatelib.Template), isinstance(tpl.interpolations[0], templatelib.Interpolation))
