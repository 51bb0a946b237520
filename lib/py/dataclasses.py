# The dataclass decorator and field. A class's fields are the names its body
# annotates (class bodies record them in __annotations__), after the fields
# of the dataclasses it derives from, each in declaration order; a field
# annotated again in a subclass keeps its first place.

_MISSING = object()


class FrozenInstanceError(AttributeError):
    pass


class _Factory:
    # A field whose default is made afresh for each instance: one shared
    # list would carry one request's state into the next.
    def __init__(self, make):
        self.make = make


class _Required:
    # field() without a default: the field must be given.
    pass


def field(default=_MISSING, default_factory=_MISSING, **kw):
    if default is not _MISSING and default_factory is not _MISSING:
        raise ValueError("cannot specify both default and default_factory")
    if default_factory is not _MISSING:
        return _Factory(default_factory)
    if default is _MISSING:
        return _Required()
    return default


def _fields_of(cls):
    # name -> the default (_MISSING when required) or a _Factory.
    fields = {}
    for base in cls.__mro__[-1:0:-1]:
        inherited = base.__dict__.get("__dataclass_fields__")
        if inherited:
            for name in inherited:
                fields[name] = inherited[name]
    for name in cls.__dict__.get("__annotations__", {}):
        value = cls.__dict__.get(name, _MISSING)
        if isinstance(value, (_Factory, _Required)):
            delattr(cls, name)
        if isinstance(value, _Required):
            value = _MISSING
        fields[name] = value
    return fields


def _process(cls, frozen=False, hashed=False):
    fields = _fields_of(cls)
    cls.__dataclass_fields__ = fields
    names = list(fields)

    # A frozen class refuses setattr, so its own __init__ goes past it.
    store = object.__setattr__ if frozen else setattr

    def __init__(self, *args, **kwargs):
        n = min(len(args), len(names))
        for i in range(n):
            store(self, names[i], args[i])
        for name in names[n:]:
            if name in kwargs:
                value = kwargs[name]
            else:
                value = fields[name]
                if isinstance(value, _Factory):
                    value = value.make()
                elif value is _MISSING:
                    raise TypeError("missing argument: " + name)
            store(self, name, value)

    def __repr__(self):
        pairs = ", ".join("%s=%r" % (name, getattr(self, name)) for name in names)
        return "%s(%s)" % (type(self).__name__, pairs)

    def __eq__(self, other):
        if type(self) is not type(other):
            return False
        for name in names:
            if not (getattr(self, name) == getattr(other, name)):
                return False
        return True

    cls.__init__ = __init__
    cls.__repr__ = __repr__
    cls.__eq__ = __eq__
    # Equal instances hash alike: the fields' tuple, for a class whose
    # instances cannot change (frozen) or that asks for it (unsafe_hash).
    if frozen or hashed:

        def __hash__(self):
            return hash(tuple([getattr(self, name) for name in names]))

        cls.__hash__ = __hash__
    if frozen:

        def __setattr__(self, name, value):
            raise FrozenInstanceError("cannot assign to field '%s'" % name)

        def __delattr__(self, name):
            raise FrozenInstanceError("cannot delete field '%s'" % name)

        cls.__setattr__ = __setattr__
        cls.__delattr__ = __delattr__
    return cls


def dataclass(cls=None, **kw):
    frozen = bool(kw.get("frozen", False))
    hashed = bool(kw.get("unsafe_hash", False))

    def wrap(c):
        return _process(c, frozen, hashed)

    if cls is None:
        return wrap
    return wrap(cls)
