# The dataclass decorator and field. Fields come from the class's
# __annotations__, which this runtime's class bodies do not record, so a
# class must state them itself (the TypeError below says how).

_NO_ANNOTATIONS = (
    "@dataclass needs __annotations__, which a class body does not record in this runtime: "
    "declare the fields with values (`a: int = 0`) or write __init__ by hand. "
    "A bare `a: int` is invisible here and the generated __init__ would assign "
    "arguments to the wrong fields."
)


class _Factory:
    # A field whose default is made afresh for each instance: one shared
    # list would carry one request's state into the next.
    def __init__(self, make):
        self.make = make


def field(default=None, default_factory=None, **kw):
    if default_factory is not None:
        return _Factory(default_factory)
    return default


def _process(cls):
    annotations = getattr(cls, "__annotations__", None)
    if not annotations:
        raise TypeError(_NO_ANNOTATIONS)
    names = list(annotations)
    missing = object()
    factories = {}
    for name in names:
        value = cls.__dict__.get(name, missing)
        if isinstance(value, _Factory):
            factories[name] = value.make
            delattr(cls, name)

    def __init__(self, *args, **kwargs):
        n = min(len(args), len(names))
        for i in range(n):
            setattr(self, names[i], args[i])
        for name in names[n:]:
            if name in kwargs:
                value = kwargs[name]
            elif name in factories:
                value = factories[name]()
            else:
                value = getattr(cls, name, missing)
                if value is missing:
                    raise TypeError("missing argument: " + name)
            setattr(self, name, value)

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
    return cls


def dataclass(cls=None, **kw):
    if cls is None:
        return _process
    return _process(cls)
