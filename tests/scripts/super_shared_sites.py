# super() method calls at one site reached from instances of many classes in
# turn (a base's __init__ and methods called through the chain of every
# subclass): each must get its own class's next method, also past as many
# classes as the site remembers, and after methods are added, replaced and
# removed in between.


class Root:
    def __init__(self, tag):
        self.tag = tag

    def who(self):
        return "root"


class Base(Root):
    def __init__(self, tag):
        super().__init__(tag)  # one site, reached from every class below

    def who(self):
        return "base<" + super().who() + ">"


def make(name, parent):
    def who(self):
        return name + "<" + super(cls, self).who() + ">"

    cls = type(name, (parent,), {"who": who})
    return cls


classes = [Base]
for i in range(6):
    classes.append(make("C%d" % i, classes[(i * 2) % len(classes)]))


def chain(o):
    return o.who()


rows = []
for step in range(5):
    if step == 2:
        classes[2].who = lambda self: "replaced"
    elif step == 3:
        del classes[2].who
    elif step == 4:
        Root.who = lambda self: "new root"
    objs = [c(i) for i, c in enumerate(classes)]
    rows.append([(o.tag, chain(o)) for o in objs])
for row in rows:
    print(row)


# A diamond: the same super() site walks different next classes.
class A:
    def f(self):
        return ["A"]


class B(A):
    def f(self):
        return ["B"] + super().f()


class C(A):
    def f(self):
        return ["C"] + super().f()


class D(B, C):
    def f(self):
        return ["D"] + super().f()


class E(C, B):
    pass


print([x().f() for x in (A, B, C, D, E, B, D, E)])
