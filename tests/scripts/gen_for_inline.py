# for loops over generators: items, the end, exceptions leaving the body,
# and the same generator driven by for, next() and send() in turn.
def count(n):
    for i in range(n):
        yield i
    return "done"


def squares(it):
    for x in it:
        yield x * x


def stops():
    yield 1
    raise StopIteration("inner")


def fails(k):
    for i in range(5):
        if i == k:
            raise ValueError(f"bad {i}")
        yield i


def main():
    print(list(squares(count(6))), sum(squares(count(100))))
    out = []
    for a in count(3):
        for b in squares(count(a + 1)):
            out.append((a, b))
    print(out)

    try:
        for x in stops():
            print("got", x)
    except RuntimeError as e:
        print("RuntimeError", e, type(e.__cause__).__name__, e.__cause__)

    g = fails(2)
    seen = []
    try:
        for x in g:
            seen.append(x)
    except ValueError as e:
        print("ValueError", e, seen)
    print(next(g, "finished"))

    # Break out, then go on with next() and send(), then for again.
    def echo():
        got = None
        for i in range(10):
            got = yield (i, got)
    e = echo()
    for item in e:
        print(item)
        if item[0] == 2:
            break
    print(next(e), e.send("hi"))
    print([x for x in e][:3])
    print(next(e, "end"))

    # A generator that drives itself is refused while it runs.
    def selfish():
        yield 1
        try:
            next(me)
        except ValueError as err:
            yield str(err)
    me = selfish()
    print([x for x in me])

    # try/finally and handled exceptions across yields.
    def guarded():
        try:
            yield "a"
            try:
                raise KeyError("k")
            except KeyError:
                yield "in except"
                yield repr(__import__("sys").exc_info()[1])
        finally:
            print("finally ran")
    for x in guarded():
        print(x)
    g2 = guarded()
    for x in g2:
        break
    g2.close()

    # Exceptions raised by the loop body while the generator is suspended.
    try:
        for x in count(5):
            if x == 3:
                raise OSError("body")
    except OSError as err:
        print("body raised", err)

    # Deep chains of generators over generators.
    def chain(n):
        if n == 0:
            yield from range(3)
        else:
            for x in chain(n - 1):
                yield x + 1
    print(list(chain(200)))


main()
