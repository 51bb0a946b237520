# In-memory buffers. StringIO has no position: read gives the whole text.


class StringIO:
    def __init__(self, initial=""):
        self._parts = [initial] if initial else []

    def write(self, s):
        self._parts.append(s)
        return len(s)

    def getvalue(self):
        return "".join(self._parts)

    def read(self):
        return "".join(self._parts)

    def flush(self):
        pass

    def __enter__(self):
        return self

    def __exit__(self, exc_type, exc, tb):
        return False


class BytesIO:
    def __init__(self, initial=b""):
        self._buf = bytearray(initial)

    def write(self, b):
        self._buf.extend(b)
        return len(b)

    def getvalue(self):
        return bytes(self._buf)
