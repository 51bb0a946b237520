# Small pure-Python containers: OrderedDict, defaultdict (a wrapper around
# an inner dict, not a dict), Counter, deque and namedtuple (instances hold
# a values tuple and are not tuples themselves).


class OrderedDict(dict):
    pass


class defaultdict:
    def __init__(self, default_factory=None, *args, **kwargs):
        self.default_factory = default_factory
        self._d = dict(*args, **kwargs)

    def __getitem__(self, key):
        d = self._d
        if key in d:
            return d[key]
        if self.default_factory is None:
            raise KeyError(key)
        value = self.default_factory()
        d[key] = value
        return value

    def __setitem__(self, key, value):
        self._d[key] = value

    def __delitem__(self, key):
        del self._d[key]

    def __contains__(self, key):
        return key in self._d

    def __len__(self):
        return len(self._d)

    def __iter__(self):
        return iter(self._d)

    def get(self, key, default=None):
        return self._d.get(key, default)

    def keys(self):
        return list(self._d.keys())

    def values(self):
        return list(self._d.values())

    def items(self):
        return list(self._d.items())

    def pop(self, key, *default):
        return self._d.pop(key, *default)

    def setdefault(self, key, default=None):
        return self._d.setdefault(key, default)

    def update(self, *args, **kwargs):
        self._d.update(*args, **kwargs)

    def clear(self):
        self._d.clear()

    def __repr__(self):
        return "defaultdict(%r, %r)" % (self.default_factory, self._d)

    def __eq__(self, other):
        if isinstance(other, defaultdict):
            return self._d == other._d
        return self._d == other


class Counter(defaultdict):
    def __init__(self, iterable=None, **kwargs):
        defaultdict.__init__(self, int)
        self.update(iterable)
        for key in kwargs:
            self._d[key] = kwargs[key]

    def __getitem__(self, key):
        return self._d.get(key, 0)

    def update(self, iterable=None, **kwargs):
        d = self._d
        if iterable is None:
            return
        if hasattr(iterable, "items"):
            for key, count in iterable.items():
                d[key] = d.get(key, 0) + count
        else:
            for key in iterable:
                d[key] = d.get(key, 0) + 1

    def most_common(self, n=None):
        pairs = sorted(self._d.items(), key=lambda p: p[1], reverse=True)
        if n is None:
            return pairs
        return pairs[:n]

    def total(self):
        return sum(self._d.values())

    def __repr__(self):
        return "defaultdict(%r, %r)" % (int, self._d)


class deque:
    def __init__(self, iterable=(), maxlen=None):
        self.maxlen = maxlen
        self._items = []
        self.extend(iterable)

    def _trim_left(self):
        if self.maxlen is not None:
            while len(self._items) > self.maxlen:
                self._items.pop(0)

    def append(self, item):
        self._items.append(item)
        self._trim_left()

    def appendleft(self, item):
        self._items.insert(0, item)
        if self.maxlen is not None:
            while len(self._items) > self.maxlen:
                self._items.pop()

    def pop(self):
        return self._items.pop()

    def popleft(self):
        return self._items.pop(0)

    def extend(self, iterable):
        for item in iterable:
            self.append(item)

    def clear(self):
        self._items.clear()

    def __len__(self):
        return len(self._items)

    def __iter__(self):
        return iter(self._items)

    def __getitem__(self, index):
        return self._items[index]

    def __bool__(self):
        return len(self._items) > 0

    def __repr__(self):
        return "deque(%r)" % (self._items,)


def namedtuple(typename, field_names, defaults=None):
    if isinstance(field_names, str):
        field_names = field_names.replace(",", " ").split()
    fields = tuple(field_names)
    defaults = tuple(defaults) if defaults is not None else ()
    first_default = len(fields) - len(defaults)

    def __init__(self, *args, **kwargs):
        values = list(args)
        for i in range(len(args), len(fields)):
            name = fields[i]
            if name in kwargs:
                values.append(kwargs[name])
            elif i >= first_default:
                values.append(defaults[i - first_default])
            else:
                raise TypeError("missing argument: " + name)
        object.__setattr__(self, "_values", tuple(values))

    def __getattr__(self, name):
        if name in fields:
            return self._values[fields.index(name)]
        raise AttributeError(name)

    def __getitem__(self, index):
        return self._values[index]

    def __iter__(self):
        return iter(self._values)

    def __len__(self):
        return len(self._values)

    def __eq__(self, other):
        # Something that is not a sequence is simply unequal; == must not raise.
        try:
            items = tuple(other)
        except TypeError:
            return NotImplemented
        return tuple(self) == items

    def __hash__(self):
        return hash(self._values)

    def _asdict(self):
        return {name: self._values[i] for i, name in enumerate(fields)}

    def _replace(self, **kw):
        d = self._asdict()
        d.update(kw)
        return cls(**d)

    def __repr__(self):
        pairs = ", ".join("%s=%r" % (name, self._values[i]) for i, name in enumerate(fields))
        return "%s(%s)" % (typename, pairs)

    cls = type(typename, (), {
        "_fields": fields,
        "__init__": __init__,
        "__getattr__": __getattr__,
        "__getitem__": __getitem__,
        "__iter__": __iter__,
        "__len__": __len__,
        "__eq__": __eq__,
        "__hash__": __hash__,
        "_asdict": _asdict,
        "_replace": _replace,
        "__repr__": __repr__,
    })
    return cls
