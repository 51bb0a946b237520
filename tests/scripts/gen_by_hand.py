# expected: written by hand
# Where this runtime's generators differ from CPython on purpose:
# - throw() checks only for BaseException and words its refusal
#   "exceptions must derive from BaseException"; its value and traceback
#   arguments are ignored, so throw(ValueError, "x") throws ValueError();
# - a finished coroutine answers send(None) like a finished generator
#   (StopIteration without arguments);
# - async generators are driven with send/throw/close like generators (the
#   _asyncgen module builds asynchronous iteration on top of them), and
#   _async_yielded tells a plain yield from a delegated one;
# - async for looks __anext__ up at each step, so an __aiter__ result
#   without one fails there, with its own message.

print("-- throw refusals and ignored arguments")
def catcher():
    while True:
        try:
            yield "ready"
        except ValueError as e:
            print("  caught", repr(e))
c = catcher()
c.__next__()
for bad in [5, int, "ValueError"]:
    try:
        c.throw(bad)
    except TypeError as e:
        print("TypeError:", e)
print(c.throw(ValueError, "ignored value", None))
try:
    c.throw()
except TypeError as e:
    print("TypeError:", e)

print("-- throw into a just-started generator")
def starts_in_try():
    try:
        yield "never"
    except KeyError:
        print("  caught at the start")
        yield "after the catch"
# As in CPython it raises at the start, before the try, and ends it.
s = starts_in_try()
try:
    s.throw(KeyError)
except KeyError:
    print("  raised at the start")
print(next(s, "finished"))

print("-- a finished coroutine")
async def one():
    return 1
co = one()
for attempt in ["first", "second"]:
    try:
        co.send(None)
    except StopIteration as e:
        print(attempt, e.args)

print("-- async generators by hand")
async def value(x):
    return x
async def agen():
    yield 1
    x = await value(10)
    got = yield x
    print("  agen got", got)
a = agen()
print(a._async_yielded())
print(a.send(None), a._async_yielded())
print(a.send(None), a._async_yielded())
try:
    a.send("s")
except StopIteration as e:
    print("finished", e.args)
print(a._async_yielded())

async def agen_cleanup():
    try:
        yield "first"
    finally:
        print("  async generator finally")
b = agen_cleanup()
print(b.send(None))
print(b.close())
b = agen_cleanup()
b.send(None)
try:
    b.throw(ValueError("into agen"))
except ValueError as e:
    print("raised", repr(e))

async def agen_leaks():
    yield 1
    raise StopAsyncIteration
l = agen_leaks()
l.send(None)
try:
    l.send(None)
except RuntimeError as e:
    print("RuntimeError:", e)

print("-- async for without __anext__")
class NoAnext:
    def __aiter__(self):
        return self
async def no_anext():
    async for v in NoAnext():
        pass
try:
    no_anext().send(None)
except TypeError as e:
    print("TypeError:", e)

print("-- _async_yielded after a delegated suspension")
class Suspend:
    def __await__(self):
        yield "from inside an await"
async def agen_awaits():
    await Suspend()
    yield "plain"
ag = agen_awaits()
print(ag.send(None), ag._async_yielded())
print(ag.send(None), ag._async_yielded())
async def co_awaits():
    await Suspend()
print(co_awaits().send(None), type(co_awaits()).__name__)
print(type(ag).__name__, type(ag.__aiter__()).__name__)
