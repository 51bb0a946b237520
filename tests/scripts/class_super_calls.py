# Methods called through super(): plain functions, the root's built-in
# methods, class methods, properties and values, along a diamond MRO, with
# errors raised inside and missing names.


class Root:
    tag = "root"

    def __init__(self, log):
        self.log = log
        log.append("Root")

    def who(self, *rest):
        return ("Root",) + rest

    @classmethod
    def make(cls, log):
        return cls.__name__

    @property
    def kind(self):
        return "root kind of " + type(self).__name__

    def fail(self):
        raise KeyError("from Root")


class Left(Root):
    def __init__(self, log):
        log.append("Left")
        super().__init__(log)

    def who(self, *rest):
        return ("Left",) + super().who(*rest)


class Right(Root):
    def __init__(self, log):
        log.append("Right")
        super().__init__(log)

    def who(self, *rest):
        return ("Right",) + super().who(*rest)


class Both(Left, Right):
    def __init__(self, log):
        log.append("Both")
        super().__init__(log)

    def who(self, *rest):
        return ("Both",) + super().who(*rest)

    @classmethod
    def make(cls, log):
        return "Both/" + super().make(log)

    def probe(self):
        out = [super().tag, super().kind, super().make(None)]
        try:
            super().fail()
        except KeyError as e:
            out.append("KeyError " + str(e))
        try:
            super().missing()
        except AttributeError:
            out.append("AttributeError")
        out.append(super().__class__.__name__)
        return out


log = []
b = Both(log)
print(log, b.log is log)
print([b.who(i) for i in range(3)])
print(Both.make(None), b.make(None))
print(b.probe())
print(super(Left, b).who("x"), super(Right, b).who())


# The base method is looked up again after the base class changes.
def late(self, *rest):
    return ("late",) + rest


Root.who = late
print(b.who(1))


# super() reaching the root's built-in methods.
class Plain:
    def __init__(self):
        super().__init__()
        self.r = super().__repr__().endswith(">")

    def __eq__(self, other):
        return super().__eq__(other)


p = Plain()
print(p.r, p == p, p == Plain(), super(Plain, p).__eq__(p))
