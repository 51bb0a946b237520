# Formatting meets script code: __format__, __getitem__, attributes,
# __repr__ and __str__ reached from str.format, f-strings and %, their
# errors propagating, and values made along the way surviving collections
# that the script code's own loops set off.

def attempt(f):
    try:
        return repr(f())
    except ValueError as e:
        return f"ValueError: {e}"
    except TypeError as e:
        return f"TypeError: {e}"
    except KeyError as e:
        return f"KeyError: {e}"
    except LookupError as e:
        return f"LookupError: {e}"
    except AttributeError as e:
        return f"AttributeError: {e}"

def churn(n):
    # Garbage, and a backward jump per round, while the caller waits.
    junk = []
    i = 0
    while i < n:
        junk = [junk, [i] * 3, "x" * i]
        i += 1
    return i

class Box:
    def __init__(self, x):
        self.x = x
        self.inner = [x, {"k": x}]
    def __format__(self, spec):
        churn(20)
        return "Box<" + spec + ":" + f"{self.x:{spec}}" + ">"
    def __getitem__(self, k):
        churn(20)
        return Box([k, self.x])
    def __repr__(self):
        churn(5)
        return "Box(" + repr(self.x) + ")"
    def __str__(self):
        return f"box {self.x}"

class Plain:
    pass

class Loud:
    def __format__(self, spec):
        raise ValueError("no format for " + spec)
    def __repr__(self):
        raise KeyError("repr")
    def __getitem__(self, k):
        raise LookupError(k)

b = Box(7)
print("{0:>4}|{0.x}|{0.inner[1][k]}|{0[a]}|{0[1][2].x}|{0!r}|{0!s}|{0!a}".format(b))
print("{b.x:{w}}|{b[q]!r:>30}".format(b=b, w=5))
print(f"{b:>4}|{b.x:03}|{b!r}|{b!s}|{b[1]:}")
print("%s|%r|%a|%10s|%-12r|" % (b, b, b, b, b))
print("%s" % [b, b], "%(k)s" % {"k": b}, "{}".format((b,)))
print("{0:{1}}|{0:{1}{2}}".format(b, ">", 6))
plain = Plain()
print("{}".format(plain) == repr(plain), "%s" % plain == repr(plain))
print("{0!r:^20}".format(Box("é")), ascii(Box("é")))
print([attempt(lambda: "{:x}".format(Plain())), attempt(lambda: f"{Plain():>3}")])
for f in (
    lambda: "{}".format(Loud()), lambda: "{:abc}".format(Loud()), lambda: f"{Loud():q}",
    lambda: "{!r}".format(Loud()), lambda: "%r" % Loud(), lambda: "%s" % (Loud(),),
    lambda: "{0[z]}".format(Loud()), lambda: "{0.missing}".format(b),
    lambda: "{0[5]}".format([b]),
):
    print(attempt(f))

# Many fields, each running script code that collects.
row = ""
i = 0
while i < 30:
    row += "{0[" + f"{i}" + "].x[0]}"
    i += 1
print(row.format(b))
