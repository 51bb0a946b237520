# abs() calls __abs__ of a class that defines it: library classes
# (timedelta) and user classes alike; numbers keep their own rule.
from datetime import timedelta


class Money:
    def __init__(self, cents):
        self.cents = cents

    def __abs__(self):
        return Money(abs(self.cents))

    def __repr__(self):
        return "Money(%d)" % self.cents


class Sub(Money):
    pass


class Raising:
    def __abs__(self):
        raise ValueError("no magnitude")


print(abs(timedelta(-1)), abs(timedelta(hours=-5, seconds=30)), abs(timedelta(2)))
print(repr(abs(timedelta(days=-1, microseconds=1))))
print(abs(Money(-250)), abs(Sub(-3)), abs(Money(4)))
print(abs(-7), abs(-2.5), abs(True), abs(-0.0))
try:
    abs(Raising())
except ValueError as e:
    print("ValueError", e)
for bad in (object(), "x", [1], Money):
    try:
        abs(bad)
    except TypeError as e:
        print("TypeError", e)
