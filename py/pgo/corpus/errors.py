# Exceptions: raising and catching in loops, custom classes, finally and
# else blocks, context managers, re-raising and chained exceptions.
class AppError(Exception):
    def __init__(self, code, msg):
        super().__init__(msg)
        self.code = code


class NotFound(AppError):
    pass


class Resource:
    opened = 0

    def __init__(self, name):
        self.name = name

    def __enter__(self):
        Resource.opened += 1
        return self

    def __exit__(self, et, ev, tb):
        Resource.opened -= 1
        return et is KeyError


def lookup(d, k):
    try:
        return d[k]
    except KeyError:
        raise NotFound(404, f"no {k}") from None


def parse_int(s):
    try:
        v = int(s)
    except ValueError:
        return None
    else:
        return v
    finally:
        pass


def risky(i):
    if i % 5 == 0:
        raise ValueError(i)
    if i % 7 == 0:
        raise AppError(500, "seven")
    return i


def main():
    d = {i: i * i for i in range(0, 1000, 2)}
    found = missing = 0
    for i in range(40000):
        try:
            found += lookup(d, i % 1000)
        except NotFound as e:
            missing += e.code == 404
    print(found, missing)
    vals = [parse_int(s) for s in ["12", "x", "7", "", "-3", "4.5"] * 4000]
    print(sum(v for v in vals if v is not None), vals.count(None))
    counts = {"value": 0, "app": 0, "ok": 0}
    for i in range(40000):
        try:
            risky(i)
            counts["ok"] += 1
        except ValueError:
            counts["value"] += 1
        except AppError as e:
            counts["app"] += len(str(e))
    print(counts)
    for i in range(20000):
        with Resource("r") as r:
            if i % 2:
                {}[r.name]
    print(Resource.opened)
    try:
        try:
            1 / 0
        except ZeroDivisionError as e:
            raise RuntimeError("wrapped") from e
    except RuntimeError as e:
        print(type(e.__cause__).__name__, e)
    n = 0
    for i in range(30000):
        try:
            [1, 2, 3][i % 5]
        except IndexError:
            n += 1
        finally:
            n += 1
    print(n)
    try:
        getattr(object(), "nope")
    except AttributeError as e:
        print("attr", "nope" in str(e))

main()
