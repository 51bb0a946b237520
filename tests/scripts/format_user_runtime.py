# Formatting of script objects where this runtime differs from CPython on
# purpose: an f-string field without a spec takes the plain string form
# (no __format__ call), only a dict is a mapping for %, format_map reads
# every key and value before formatting, and the messages for results of
# the wrong type are this runtime's own.
# expected: written by hand

def attempt(f):
    try:
        return repr(f())
    except ValueError as e:
        return f"ValueError: {e}"
    except TypeError as e:
        return f"TypeError: {e}"
    except KeyError as e:
        return f"KeyError: {e}"

log = []

class Fmt:
    def __format__(self, spec):
        return "formatted:" + spec
    def __str__(self):
        return "plain"

f = Fmt()
print(f"{f}", f"{f:}", f"{f!s}", "{}".format(f), "{:}".format(f), "%s" % f)

class Bad:
    def __format__(self, spec):
        return 5
    def __str__(self):
        return 6
    def __repr__(self):
        return [7]

print(attempt(lambda: "{}".format(Bad())), attempt(lambda: f"{Bad():x}"))
print(attempt(lambda: "%s" % Bad()), attempt(lambda: "%r" % (Bad(),)), attempt(lambda: "{!r}".format(Bad())))
print(attempt(lambda: f"{Bad()}"), attempt(lambda: "{!s}".format(Bad())))

class Mapping:
    def keys(self):
        log[len(log):] = ["keys"]
        return ["a", "b", "c"]
    def __getitem__(self, k):
        log[len(log):] = [k]
        return k + k
    def __rmod__(self, other):
        return "rmod"

m = Mapping()
print(attempt(lambda: "{a}{c}".format_map(m)), log)
log = []
print(attempt(lambda: "{z}".format_map(m)), log)
log = []
print(attempt(lambda: "%(a)s" % m), log)
log = []
print(attempt(lambda: "%(a)s%(b)s" % (m,)), attempt(lambda: "abc" % m), attempt(lambda: "%s" % m == "%r" % m))
print(attempt(lambda: "%d" % m), attempt(lambda: 5 % m))

class NoKeys:
    def __getitem__(self, k):
        return 1

print(attempt(lambda: "{a}".format_map(NoKeys())))
