# reversed() of an object with __len__ and __getitem__ but no __reversed__
# walks indexes len-1 down to 0, lazily, however __getitem__ behaves.


class Endless:
    def __len__(self):
        return 3

    def __getitem__(self, i):
        return i + 1


class Short:
    def __len__(self):
        return 5

    def __getitem__(self, i):
        if i < 3:
            raise IndexError(i)
        return i


class Stops:
    def __len__(self):
        return 4

    def __getitem__(self, i):
        if i == 1:
            raise StopIteration
        return i


class Empty:
    def __len__(self):
        return 0

    def __getitem__(self, i):
        raise AssertionError("never asked")


class Own:
    def __len__(self):
        return 2

    def __getitem__(self, i):
        return i

    def __reversed__(self):
        return iter("own")


class BadLen:
    def __len__(self):
        raise ValueError("no length")

    def __getitem__(self, i):
        return i


class BadItem:
    def __len__(self):
        return 2

    def __getitem__(self, i):
        raise KeyError(i)


print(list(reversed(Endless())))
print(list(reversed(Short())))
print(list(reversed(Stops())))
print(list(reversed(Empty())))
print(list(reversed(Own())))
it = reversed(Endless())
print(next(it), next(it), next(it), next(it, "done"), next(it, "done"))
for cls in (BadLen, BadItem):
    try:
        list(reversed(cls()))
    except Exception as e:
        print(type(e).__name__, e)
# Only the index asked for is read: a huge length costs nothing up front.
class Huge:
    def __len__(self):
        return 10**12

    def __getitem__(self, i):
        return i


print(next(reversed(Huge())))
