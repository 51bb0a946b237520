# await on objects whose __await__ takes different shapes: generator
# functions with defaults, *args or inherited from a base, and a plain
# function handing back an iterator; their yields, results and errors.
class WithDefault:
    def __await__(self, step=2):
        got = yield step
        return ("default", got)


class WithArgs:
    def __await__(self, *args):
        yield len(args)
        return "args"


class Base:
    def __await__(self):
        yield type(self).__name__
        return "inherited"


class Child(Base):
    pass


class ByIterator:
    def __await__(self):
        return iter(["a", "b"])


class Fails:
    def __await__(self):
        raise KeyError("in __await__")
        yield


async def main():
    out = []
    out.append(await WithDefault())
    out.append(await WithArgs())
    out.append(await Child())
    out.append(await ByIterator())
    try:
        await Fails()
    except KeyError as e:
        out.append(("caught", e.args))
    return out


co = main()
try:
    got = co.send(None)
    print("yielded", got)
    got = co.send("sent")
    while True:
        print("yielded", got)
        got = co.send(None)
except StopIteration as e:
    print("result", e.value)


async def twice(aw):
    return [await aw, await aw]

co = twice(Child())
try:
    while True:
        print("yielded", co.send(None))
except StopIteration as e:
    print("result", e.value)
