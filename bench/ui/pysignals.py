"""Plain-Python signals for the benchmark's CPython side: the same graph
algorithm as _core (tracked reads, CLEAN/CHECK/DIRTY marking, lazy memos,
queued effects drained at the end of the outermost batch), without
ownership, context or transitions, which the benchmark does not use."""

CLEAN, CHECK, DIRTY = 0, 1, 2
_EMPTY = object()

_listener = None
_depth = 0
_queue = []


class _Node:
    __slots__ = ("observers", "sources", "value", "fn", "state", "pure", "queued", "effect")

    def __init__(self):
        self.observers = []
        self.sources = []
        self.value = _EMPTY
        self.fn = None
        self.state = DIRTY
        self.pure = False
        self.queued = False
        self.effect = None


def _track(node):
    l = _listener
    if l is not None and node not in l.sources:
        l.sources.append(node)
        node.observers.append(l)


def _clear(node):
    for s in node.sources:
        s.observers.remove(node)
    node.sources = []


def _mark(node, state):
    if node.state >= state:
        return
    node.state = state
    if node.pure:
        for o in list(node.observers):
            _mark(o, CHECK)
    elif not node.queued:
        node.queued = True
        _queue.append(node)


def _compute(node):
    global _listener
    if node.sources:
        _clear(node)
    saved = _listener
    _listener = node
    try:
        return node.fn()
    finally:
        _listener = saved


def _update(node):
    if node.state == CHECK:
        for s in list(node.sources):
            if s.pure:
                _update(s)
        if node.state == CHECK:
            node.state = CLEAN
    if node.state == DIRTY:
        if node.pure:
            old = node.value
            node.state = CLEAN
            v = _compute(node)
            if old is _EMPTY or v != old:
                node.value = v
                # A first value reaches the reader that asked for it directly.
                for o in list(node.observers):
                    if old is _EMPTY and o is _listener:
                        continue
                    _mark(o, DIRTY)
        else:
            node.state = CLEAN
            v = _compute(node)
            if node.effect is not None:
                old = node.value
                node.value = v
                node.effect(v, None if old is _EMPTY else old)


def _leave():
    global _depth
    _depth -= 1
    if _depth:
        return
    i = 0
    while i < len(_queue):
        n = _queue[i]
        i += 1
        n.queued = False
        _update(n)
    _queue.clear()


class Signal(_Node):
    __slots__ = ()

    def __init__(self, value):
        super().__init__()
        self.value = value

    def __call__(self):
        _track(self)
        return self.value

    def peek(self):
        return self.value

    def set(self, value):
        global _depth
        if value == self.value:
            return False
        self.value = value
        _depth += 1
        for o in list(self.observers):
            _mark(o, DIRTY)
        _leave()
        return True


class Memo(_Node):
    __slots__ = ()

    def __init__(self, fn):
        super().__init__()
        self.fn = fn
        self.pure = True

    def __call__(self):
        _track(self)
        if self.state != CLEAN:
            _update(self)
        return self.value


class Effect(_Node):
    __slots__ = ()

    def __init__(self, compute, effect=None):
        global _depth
        super().__init__()
        self.fn = compute
        self.effect = effect
        self.queued = True
        _queue.append(self)
        _depth += 1
        _leave()


def begin_batch():
    global _depth
    _depth += 1


def end_batch():
    _leave()
