# Exception-heavy control flow: a retrying job runner with custom exception
# classes, raise ... from, try/except/else/finally at several depths,
# context managers that suppress or translate errors, StopIteration and
# KeyError/IndexError/AttributeError/ZeroDivisionError as signals.
class JobError(Exception):
    def __init__(self, job, reason):
        super().__init__("%s: %s" % (job, reason))
        self.job = job
        self.reason = reason


class Retry(JobError):
    pass


class Fatal(JobError):
    pass


class Translate:
    def __init__(self, log):
        self.log = log

    def __enter__(self):
        return self

    def __exit__(self, kind, value, tb):
        if kind is None:
            self.log[0] += 1
            return False
        if issubclass(kind, ZeroDivisionError):
            self.log[1] += 1
            raise Retry("div", "zero") from value
        if issubclass(kind, LookupError):
            self.log[2] += 1
            return True
        return False


def step(job, attempt):
    k = (job * 7 + attempt * 3) % 11
    if k == 0:
        return 1 // (k - k)
    if k == 1:
        return {}["missing"]
    if k == 2:
        return [][attempt]
    if k == 3:
        raise Fatal(job, "bad input")
    if k == 4:
        return None.value
    return job * k


def run_job(job, log):
    attempt = 0
    while True:
        try:
            with Translate(log):
                try:
                    result = step(job, attempt)
                except AttributeError as e:
                    raise Retry(job, "attr") from e
                else:
                    return result
                finally:
                    log[3] += 1
            return -1
        except Retry as r:
            attempt += 1
            if r.__cause__ is not None:
                log[4] += 1
            if attempt > 3:
                return -2
        except Fatal:
            return -3


def first_negative(rows):
    for r in rows:
        try:
            for v in r:
                if v < 0:
                    raise StopIteration(v)
        except StopIteration as s:
            return s.value
    return None


def lookups(n):
    d = {i * 3: i for i in range(200)}
    hits = misses = 0
    for i in range(n):
        try:
            hits += d[i]
        except KeyError:
            misses += 1
        try:
            hits += int("0x1f" if i % 5 else "zz", 0)
        except ValueError:
            misses += 1
    return hits, misses


def nested(depth, acc):
    try:
        if depth == 0:
            raise IndexError(acc)
        return nested(depth - 1, acc + depth)
    except IndexError as e:
        if depth % 4 == 0:
            raise KeyError(e.args[0] + 1) from None
        raise
    finally:
        acc += 1


def main():
    log = [0, 0, 0, 0, 0]
    total = 0
    for job in range(80000):
        total += run_job(job, log)
    print(total, log)
    rows = [[(i * j) % 17 - (1 if (i + j) % 23 == 0 else 0) for j in range(12)] for i in range(3000)]
    print(sum(first_negative(rows[i:i + 5]) or 0 for i in range(0, 3000, 5)))
    print(lookups(60000))
    s = 0
    for i in range(6000):
        try:
            nested(i % 9, 0)
        except KeyError as e:
            s += e.args[0]
        except IndexError as e:
            s -= e.args[0]
    print(s)


main()
