# dataclass fields declared the ordinary way: annotations in the class body,
# in order, with defaults, field(default=...), field(default_factory=...),
# required fields and fields inherited from dataclass bases.
from dataclasses import dataclass, field


@dataclass
class User:
    name: str
    age: int = 0
    tags: list = field(default_factory=list)
    role: str = field(default="member")


u = User("ann")
print(u, u.age, u.tags, u.role)
print(User("bob", 30, ["x"], "admin"))
print(User(name="cy", role="owner"), User("di", tags=[1]))
print(User("a") == User("a"), User("a") == User("a", 1), User("a") == ("a",))
v, w = User("v"), User("w")
v.tags.append(1)
print(v.tags, w.tags, v.tags is w.tags)
print(hasattr(User, "tags"), User.age, User.role)
try:
    User()
except TypeError:
    print("TypeError for a missing name")


@dataclass
class Req:
    x: int = field()
    y: int = 1


print(Req(5), hasattr(Req, "x"))
try:
    Req()
except TypeError:
    print("TypeError for a required field()")


@dataclass
class Base:
    a: int
    b: int = 2


@dataclass
class Derived(Base):
    c: int = 3
    a: int = 10


print(Derived(), Derived(1, 2, 3), Derived(c=0))


class Mixin:
    m: int = 99


@dataclass
class Mixed(Mixin):
    k: int = 1


print(Mixed(), Mixed().m)


@dataclass()
class Empty:
    pass


print(Empty(), Empty() == Empty())


@dataclass
class Node:
    value: int
    children: list = field(default_factory=list)


root = Node(1, [Node(2), Node(3)])
print(root)

try:
    field(default=1, default_factory=list)
except ValueError as e:
    print("ValueError", e)
