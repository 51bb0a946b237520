# Module attribute reads and method calls repeated at the same place while
# the module's globals change in between.
import math
import sys

me = sys.modules[__name__]
counter = 0


def read_x(m):
    return m.counter


def call_sqrt(m, v):
    return m.sqrt(v)


# A global rebound, deleted and restored under a warm read.
seen = []
for step in range(8):
    if step == 3:
        counter = "text"
    elif step == 5:
        del counter
    elif step == 6:
        counter = None
    try:
        seen.append(read_x(me))
    except AttributeError as e:
        seen.append("AttributeError: " + str(e))
    if step < 3:
        counter += 1
print(seen)

# A module function replaced and restored under a warm method call.
results = []
real = math.sqrt
for step in range(6):
    if step == 2:
        math.sqrt = lambda v: "fake %r" % v
    elif step == 4:
        math.sqrt = real
    results.append(call_sqrt(math, 16.0))
print(results)


# One site reading two modules in turn, and a module that is not the
# globals' owner passed where the warm one was.
def pick(m):
    return m.__name__


print([pick(m) for m in (math, me, math, sys, me)])


# __getattr__ of a module answers a missing name; a later global of that name wins.
def __getattr__(name):
    return "fallback " + name


def read_later(m):
    return m.later


print([read_later(me) for _ in range(3)])
later = "defined"
print([read_later(me) for _ in range(3)])
del later
print([read_later(me) for _ in range(2)])


# __class__ is never a globals read.
def cls_of(m):
    return m.__class__.__name__


__class__ = "shadow"
print([cls_of(me) for _ in range(3)])


# globals() changed through the dict itself, and a bound method stored as a module value.
class Box:
    def get(self):
        return "box"


def read_g(m):
    return m.gval


g = globals()
out = []
for step in range(5):
    g["gval"] = step * 1.5
    out.append(read_g(me))
g["gval"] = Box().get
out.append(read_g(me)())
out.append(me.gval())
print(out)
