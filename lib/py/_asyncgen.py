# The awaitable behind async_generator.__anext__: it drives the async
# generator until it yields a value (the await's result) and passes every
# inner await's suspension up to whoever drives this await.


class ANext:
    def __init__(self, agen):
        self.agen = agen

    def __await__(self):
        agen = self.agen
        value = None
        thrown = None
        while True:
            try:
                if thrown is None:
                    result = agen.send(value)
                else:
                    exc = thrown
                    thrown = None
                    result = agen.throw(exc)
            except StopIteration:
                raise StopAsyncIteration from None
            if agen._async_yielded():
                return result
            # Suspended at an inner await: the driver's answer goes back in,
            # and so does what it throws (a cancellation reaches the
            # generator's own handlers).
            try:
                value = yield result
            except GeneratorExit:
                raise
            except BaseException as e:
                value = None
                thrown = e
