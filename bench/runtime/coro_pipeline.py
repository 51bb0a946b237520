# Coroutine pipelines driven by send(): a source pushes records through
# filters, a windowed aggregator and a sink, each a generator-based
# coroutine primed with next(); some stages fan out to several targets.
def coroutine(fn):
    def start(*args):
        c = fn(*args)
        next(c)
        return c
    return start


@coroutine
def sink(totals, key):
    count = 0
    acc = 0
    while True:
        item = yield
        if item is None:
            break
        count += 1
        acc = (acc * 31 + item) % 1000000007
    totals[key] = (count, acc)
    yield


@coroutine
def keep(pred, target):
    while True:
        item = yield
        if item is None:
            target.send(None)
            break
        if pred(item):
            target.send(item)
    yield


@coroutine
def scale(k, target):
    while True:
        item = yield
        if item is None:
            target.send(None)
            break
        target.send(item * k + 1)
    yield


@coroutine
def window(n, target):
    buf = []
    while True:
        item = yield
        if item is None:
            if buf:
                target.send(sum(buf))
            target.send(None)
            break
        buf.append(item)
        if len(buf) == n:
            target.send(sum(buf) - min(buf))
            buf = buf[n // 2:]
    yield


@coroutine
def broadcast(targets):
    while True:
        item = yield
        for t in targets:
            t.send(item)
        if item is None:
            break
    yield


def averager():
    total = 0.0
    count = 0
    average = None
    while True:
        value = yield average
        if value is None:
            return count, total
        total += value
        count += 1
        average = total / count


def delegate(results):
    while True:
        r = yield from averager()
        results.append(r)


def run_pipelines(rounds):
    totals = {}
    for r in range(rounds):
        a = sink(totals, "even%d" % (r % 3))
        b = sink(totals, "win%d" % (r % 3))
        c = sink(totals, "odd%d" % (r % 3))
        head = broadcast([
            keep(lambda x: x % 2 == 0, scale(3, a)),
            window(7, b),
            keep(lambda x: x % 3 == 1, scale(5, window(4, c))),
        ])
        x = r + 1
        for _ in range(2000):
            x = (x * 1103515245 + 12345) & 0x7FFFFFFF
            head.send(x % 10007)
        head.send(None)
    return sorted(totals.items())


def run_delegates(n):
    results = []
    d = delegate(results)
    next(d)
    x = 7
    for i in range(n):
        x = (x * 69069 + 1) & 0xFFFFFFFF
        d.send(float(x % 1000))
        if i % 50 == 49:
            d.send(None)
    return len(results), round(sum(t for _, t in results), 3), sum(c for c, _ in results)


def main():
    for key, (count, acc) in run_pipelines(120):
        print(key, count, acc)
    print(run_delegates(200000))


main()
