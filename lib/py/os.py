# What a runtime without a file system offers of os: a few constants and
# the environment, copied once at import (changes do not travel either way).
import _env

name = "posix"
sep = "/"
linesep = "\n"

environ = dict(_env.all())


def getenv(key, default=None):
    return environ.get(key, default)
