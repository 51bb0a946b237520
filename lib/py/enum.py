# Only the base class, so that `class Color(Enum)` defines a plain class.


class Enum:
    pass
