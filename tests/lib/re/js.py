# js: a stand-in for the browser host's js module, for re's tests only.
# Without an oracle it records every RegExp made and every string searched,
# and finds nothing. With re_oracle (written from Node's answers for those
# records) exec answers as Node's RegExp did for the same source, flags,
# string and lastIndex.

try:
    import re_oracle
    RECORDING = False
except ImportError:
    re_oracle = None
    RECORDING = True

records = []


class JsError(Exception):
    pass


class _Array:
    """A match array: element i is group i's text, indices[i] its [start, end]."""

    def __init__(self, texts, indices):
        self._texts = texts
        self.indices = indices

    def __getitem__(self, i):
        return self._texts[i]


class _RegExp:
    def __init__(self, source, flags):
        self.source = source
        self.flags = flags
        self.lastIndex = 0

    def exec(self, string):
        if RECORDING:
            records.append(("exec", self.source, self.flags, string))
            return None
        answers = re_oracle.EXEC.get((self.source, self.flags, string))
        if answers is None:
            raise JsError("no oracle answer for %r %r on %r" % (self.source, self.flags, string))
        at = int(self.lastIndex)
        found = answers[at] if at < len(answers) else None
        if found is None:
            self.lastIndex = 0
            return None
        texts, indices = found
        self.lastIndex = indices[0][1]
        return _Array(list(texts), [None if p is None else list(p) for p in indices])


class RegExp:
    @staticmethod
    def new(source, flags):
        if RECORDING:
            records.append(("new", source, flags))
        else:
            key = (source, flags)
            if key not in re_oracle.NEW:
                raise JsError("no oracle answer for new %r %r" % key)
            thrown = re_oracle.NEW[key]
            if thrown is not None:
                raise JsError(thrown)
        return _RegExp(source, flags)
