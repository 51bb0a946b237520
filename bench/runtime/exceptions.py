# Exceptions used for control flow: parse-or-default, KeyError on lookups,
# custom exceptions carrying values out of deep recursion, try/finally.
class Found(Exception):
    def __init__(self, value):
        super().__init__(value)
        self.value = value


class ValidationError(ValueError):
    pass


def parse(token):
    try:
        return int(token)
    except ValueError:
        try:
            return float(token)
        except ValueError:
            return None


def search(node, target, depth):
    if node == target:
        raise Found(depth)
    if depth > 12:
        return
    search(node * 2, target, depth + 1)
    search(node * 2 + 1, target, depth + 1)


def validate(record):
    if "name" not in record:
        raise ValidationError("missing name")
    if record["age"] < 0:
        raise ValidationError("bad age %d" % record["age"])
    return record["age"]


def main():
    tokens = ["12", "x", "3.5", "-7", "1e3", "abc", "0", ""] * 6000
    ints = floats = bad = 0
    for t in tokens:
        v = parse(t)
        if v is None:
            bad += 1
        elif isinstance(v, int):
            ints += v
        else:
            floats += v
    print(ints, floats, bad)
    depths = 0
    for target in range(2, 400):
        try:
            search(1, target, 0)
        except Found as f:
            depths += f.value
    print(depths)
    counts = {}
    cleanups = 0
    for i in range(80000):
        key = i % 13
        try:
            counts[key] += 1
        except KeyError:
            counts[key] = 1
        finally:
            cleanups += 1
    records = [{"name": "n", "age": i % 50 - 5} if i % 9 else {"age": 1} for i in range(30000)]
    good = errors = 0
    messages = set()
    for r in records:
        try:
            good += validate(r)
        except ValidationError as e:
            errors += 1
            messages.add(str(e))
    print(sorted(counts.items())[:3], cleanups, good, errors, len(messages))
    it = iter(range(50000))
    s = 0
    while True:
        try:
            s += next(it)
        except StopIteration:
            break
    print(s)


main()
