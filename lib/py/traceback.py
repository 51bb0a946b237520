# Exception texts as the runtime prints them for an uncaught exception.
import sys
import _tessaran


def format_exception(exc_type, exc=None, tb=None):
    if exc is None and not isinstance(exc_type, type):
        exc = exc_type
    return [_tessaran.format_exception(exc)]


def format_exc():
    exc = sys.exc_info()[1]
    if exc is None:
        return "NoneType: None\n"
    return _tessaran.format_exception(exc)


def print_exc():
    sys.stderr.write(format_exc())
