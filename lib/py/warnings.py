# Every warning is written to standard error, each time it is raised.
import sys


def warn(message, category=None, stacklevel=1):
    sys.stderr.write("Warning: " + str(message) + "\n")
