# dict() and dict.update() of a mapping that is not a dict: its keys(), then
# a subscript for each key; errors from either pass through.
class M:
    def keys(self):
        return ["a", 2]
    def __getitem__(self, k):
        return [k]
print(dict(M()))
d = {"z": 0}
d.update(M(), z=9)
print(d)
class NoItem:
    def keys(self):
        return [1]
try:
    dict(NoItem())
except TypeError as e:
    print("TypeError:", e)
class BadKeys:
    def keys(self):
        raise KeyError("inside keys")
try:
    {}.update(BadKeys())
except KeyError as e:
    print("KeyError:", e)
