"""The `logging` module apps get on tessaran-server: loggers that write the
server's own log records (line or JSON form, with the request id of the
request being handled) through the host module `_log`. Where `_log` is
missing (a plain CPython run) records go to standard output in line form."""

try:
    import _log
except ImportError:
    _log = None

CRITICAL = 50
FATAL = CRITICAL
ERROR = 40
WARNING = 30
WARN = WARNING
INFO = 20
DEBUG = 10
NOTSET = 0

_NAMES = {CRITICAL: "CRITICAL", ERROR: "ERROR", WARNING: "WARNING", INFO: "INFO", DEBUG: "DEBUG", NOTSET: "NOTSET"}
# The server decides what is logged (--log); records from INFO up are kept.
_root_level = [INFO]


def getLevelName(level):
    return _NAMES.get(level, "Level %s" % level)


def _write(level, name, message):
    if _log is not None:
        _log.write(level, name, message)
    else:
        print(getLevelName(level) + " " + name + ": " + message)


class Logger:
    def __init__(self, name, parent=None):
        self.name = name
        self.level = NOTSET
        self.parent = parent
        self.disabled = False

    def setLevel(self, level):
        self.level = level

    def getEffectiveLevel(self):
        logger = self
        while logger is not None:
            if logger.level:
                return logger.level
            logger = logger.parent
        return _root_level[0]

    def isEnabledFor(self, level):
        return not self.disabled and level >= self.getEffectiveLevel()

    def log(self, level, msg, *args, **kwargs):
        if not self.isEnabledFor(level):
            return
        text = str(msg)
        if args:
            if len(args) == 1 and isinstance(args[0], dict) and args[0]:
                args = args[0]
            text = text % args
        if kwargs.get("exc_info"):
            text = text + "\n" + _format_current_exception()
        _write(level, self.name, text)

    def debug(self, msg, *args, **kwargs):
        self.log(DEBUG, msg, *args, **kwargs)

    def info(self, msg, *args, **kwargs):
        self.log(INFO, msg, *args, **kwargs)

    def warning(self, msg, *args, **kwargs):
        self.log(WARNING, msg, *args, **kwargs)

    warn = warning

    def error(self, msg, *args, **kwargs):
        self.log(ERROR, msg, *args, **kwargs)

    def exception(self, msg, *args, **kwargs):
        kwargs["exc_info"] = True
        self.log(ERROR, msg, *args, **kwargs)

    def critical(self, msg, *args, **kwargs):
        self.log(CRITICAL, msg, *args, **kwargs)

    fatal = critical


def _format_current_exception():
    try:
        import traceback
        return traceback.format_exc().rstrip("\n")
    except ImportError:
        return ""


root = Logger("root")
_loggers = {}


def getLogger(name=None):
    if not name or name == "root":
        return root
    logger = _loggers.get(name)
    if logger is None:
        parent = root
        dot = name.rfind(".")
        if dot > 0:
            parent = getLogger(name[:dot])
        logger = Logger(name, parent)
        _loggers[name] = logger
    return logger


def basicConfig(level=None, **kwargs):
    if level is not None:
        _root_level[0] = level
        root.level = level


def debug(msg, *args, **kwargs):
    root.debug(msg, *args, **kwargs)


def info(msg, *args, **kwargs):
    root.info(msg, *args, **kwargs)


def warning(msg, *args, **kwargs):
    root.warning(msg, *args, **kwargs)


def error(msg, *args, **kwargs):
    root.error(msg, *args, **kwargs)


def exception(msg, *args, **kwargs):
    root.exception(msg, *args, **kwargs)


def critical(msg, *args, **kwargs):
    root.critical(msg, *args, **kwargs)


def log(level, msg, *args, **kwargs):
    root.log(level, msg, *args, **kwargs)


def request_id():
    """The id of the request being handled, or None."""
    return _log.request_id() if _log is not None else None
