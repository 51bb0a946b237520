# ABC and abstractmethod as markers: nothing is checked at instantiation.


class ABC:
    pass


def abstractmethod(f):
    return f
