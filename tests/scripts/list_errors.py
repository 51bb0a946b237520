# Refusals of the list methods and of the shared operator methods.
# expected: written by hand (this runtime's own argument-error texts, an
# index start of None, and receivers that are not lists)
def show(f):
    try:
        print("ok", f())
    except TypeError as e:
        print("TypeError:", e)
    except ValueError as e:
        print("ValueError:", e)
    except IndexError as e:
        print("IndexError:", e)

for m in (list.append, list.extend, list.insert, list.pop, list.remove, list.clear, list.copy,
          list.reverse, list.sort):
    show(lambda: m())
    show(lambda: m(5))
    show(lambda: m((1, 2)))
show(lambda: [].append())
show(lambda: [].extend())
show(lambda: [].extend(5))
show(lambda: [].insert())
show(lambda: [].insert(0))
show(lambda: [].insert("a", 1))
show(lambda: [1].pop("a"))
show(lambda: [].pop("a"))
show(lambda: [].remove())
show(lambda: list.index())
show(lambda: [].index())
show(lambda: [1, 2].index(2, "x"))
show(lambda: [1, 2].index(1, None))
show(lambda: [1, 2].index(2, 0, 1))
show(lambda: (1, 2).index(3))
show(lambda: [].count())
show(lambda: list.count("abc", "a"))
show(lambda: list.index("abc", "a"))
show(lambda: list.count((1, 1, 2), 1))
show(lambda: [1].append(2, 3))
a = [3, 1, 2]
show(lambda: a.sort(2, colour="blue"))
print(a)
show(lambda: list.__eq__([]))
show(lambda: list.__len__([], 1))
show(lambda: list.__setitem__([1], 0))
show(lambda: list.__eq__([1], [1]))
show(lambda: list.__add__([1], [2]))
show(lambda: list.__add__([1], (2,)))
show(lambda: list.__mul__([1, 2], 2))
show(lambda: list.__contains__([1, 2], 2))
show(lambda: list.__getitem__([1, 2], -1))
show(lambda: list.__len__([1, 2]))
show(lambda: tuple.__len__((1,)))
show(lambda: str.__add__("ab", "c"))
show(lambda: int.__add__("ab", "cd"))
show(lambda: int.__eq__(1, 1.0))
show(lambda: int.__lt__(1, 2))
show(lambda: int.__neg__(5))
show(lambda: int.__sub__(1, "a"))
b = [1, 2, 3]
show(lambda: list.__delitem__(b, 0))
print(b)
