# A suspended generator that nothing refers to any more has its finally
# blocks run by the collector; one never started runs nothing. The loops
# allocate enough to reach a collection.

def allocate():
    # 30,000 objects in 300 turns of the loop: past the collection threshold
    # in a normal run, few enough collections in a stress run.
    i = 0
    while i < 300:
        junk = [[i], [i], [i], [i], [i], [i], [i], [i], [i], [i], [i], [i], [i], [i], [i], [i], [i], [i], [i], [i], [i], [i], [i], [i], [i], [i], [i], [i], [i], [i], [i], [i], [i], [i], [i], [i], [i], [i], [i], [i], [i], [i], [i], [i], [i], [i], [i], [i], [i], [i], [i], [i], [i], [i], [i], [i], [i], [i], [i], [i], [i], [i], [i], [i], [i], [i], [i], [i], [i], [i], [i], [i], [i], [i], [i], [i], [i], [i], [i], [i], [i], [i], [i], [i], [i], [i], [i], [i], [i], [i], [i], [i], [i], [i], [i], [i], [i], [i], [i], [i]]
        i += 1

def collect_cycles():
    # CPython frees cycles only in a collection of its own.
    try:
        import gc
    except ImportError:
        allocate()
        return
    gc.collect()

def worker(name):
    try:
        try:
            yield 1
            yield 2
        finally:
            print("inner finally of", name)
    finally:
        print("outer finally of", name)

g = worker("dropped")
g.__next__()
g = None
allocate()
print("after the first allocation")

never = worker("never started")
never = None
allocate()
print("after the second allocation")

def failing():
    try:
        yield 1
    finally:
        raise ValueError("ignored: goes to standard error")
f = failing()
f.__next__()
f = None
allocate()
print("the program goes on")

def cyclic(box):
    try:
        yield box
    finally:
        print("finally of a generator in a cycle")
box = [None]
c = cyclic(box)
box[0] = c
c.__next__()
box = None
c = None
collect_cycles()
print("done")
