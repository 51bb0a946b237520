# Function helpers: wraps, partial, reduce, lru_cache / cache and
# cmp_to_key. lru_cache keeps at most maxsize results, evicting the least
# recently used, so a long-lived process does not grow without bound;
# maxsize=None (and cache) keep every result.


def wraps(wrapped):
    def decorate(fn):
        try:
            fn.__name__ = wrapped.__name__
            fn.__doc__ = wrapped.__doc__
        except AttributeError:
            pass
        fn.__wrapped__ = wrapped
        return fn
    return decorate


def partial(func, *args, **kwargs):
    def call(*more, **more_kwargs):
        kw = dict(kwargs)
        kw.update(more_kwargs)
        return func(*args, *more, **kw)
    call.func = func
    call.args = args
    return call


def reduce(function, iterable, *initial):
    it = iter(iterable)
    if initial:
        acc = initial[0]
    else:
        try:
            acc = next(it)
        except StopIteration:
            raise TypeError("reduce() of empty iterable with no initial value") from None
    for item in it:
        acc = function(acc, item)
    return acc


def _cached(fn, maxsize):
    results = {}
    missing = object()
    if maxsize is not None and maxsize < 0:
        maxsize = 0

    if maxsize is None:
        def wrapper(*args):
            value = results.get(args, missing)
            if value is missing:
                value = fn(*args)
                results[args] = value
            return value
    else:
        def wrapper(*args):
            value = results.get(args, missing)
            if value is not missing:
                # Moving the entry to the end keeps the dict in use order.
                del results[args]
                results[args] = value
                return value
            value = fn(*args)
            if maxsize > 0:
                if args in results:
                    del results[args]
                results[args] = value
                while len(results) > maxsize:
                    del results[next(iter(results))]
            return value

    def cache_clear():
        results.clear()

    wrapper.cache_clear = cache_clear
    wrapper.__name__ = getattr(fn, "__name__", "wrapper")
    wrapper.__wrapped__ = fn
    return wrapper


def lru_cache(maxsize=128):
    if callable(maxsize):
        return _cached(maxsize, 128)
    def decorate(fn):
        return _cached(fn, maxsize)
    return decorate


def cache(maxsize=None):
    if callable(maxsize):
        return _cached(maxsize, None)
    def decorate(fn):
        return _cached(fn, maxsize)
    return decorate


def cmp_to_key(cmp):
    class K:
        def __init__(self, obj):
            self.obj = obj

        def __lt__(self, other):
            return cmp(self.obj, other.obj) < 0

        def __eq__(self, other):
            return cmp(self.obj, other.obj) == 0
    return K
