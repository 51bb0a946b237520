# expected: written by hand
# close() called on a generator from inside its own run ends it where it
# next yields (that item is still given), whoever consumes it: a built-in,
# a for loop, next(). CPython refuses the close() instead.
def closer(log):
    yield 1
    me.close()
    log.append("after close")
    yield 2
    log.append("never")
    yield 3


for name, consume in (("list", list), ("sum", sum), ("any", lambda g: any(x > 5 for x in g)),
                      ("for", lambda g: [x for x in g]), ("tuple", lambda g: tuple(x for x in g))):
    log = []
    me = closer(log)
    print(name, consume(me), log, list(me))
log = []
me = closer(log)
print(next(me), next(me), log)
try:
    next(me)
except StopIteration:
    print("stopped", log)
