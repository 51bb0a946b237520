# The event loop: futures, tasks over coroutines, a ready queue and timers,
# and the few synchronisation helpers apps use. The loop never blocks by
# itself except in run_until_complete / run_forever; the server turns it one
# step at a time with run_once. Due times come from the monotonic clock, so
# a step of the wall clock neither fires every timer nor stalls them.
import sys
import _tessaran

CancelledError = CancelledError
TimeoutError = TimeoutError

_PENDING = "PENDING"
_DONE = "DONE"
_CANCELLED = "CANCELLED"


class InvalidStateError(Exception):
    pass


class QueueEmpty(Exception):
    pass


class Future:
    def __init__(self, loop=None):
        self._loop = loop if loop is not None else get_event_loop()
        self._state = _PENDING
        self._result = None
        self._exception = None
        self._callbacks = []

    def done(self):
        return self._state != _PENDING

    def cancelled(self):
        return self._state == _CANCELLED

    def result(self):
        if self._state == _CANCELLED:
            raise CancelledError()
        if self._state == _PENDING:
            raise InvalidStateError("Result is not ready.")
        if self._exception is not None:
            raise self._exception
        return self._result

    def exception(self):
        if self._state == _CANCELLED:
            raise CancelledError()
        if self._state == _PENDING:
            raise InvalidStateError("Exception is not set.")
        return self._exception

    def set_result(self, value):
        if self._state != _PENDING:
            raise InvalidStateError("invalid state")
        self._result = value
        self._state = _DONE
        self._wake()

    def set_exception(self, exc):
        if self._state != _PENDING:
            raise InvalidStateError("invalid state")
        if isinstance(exc, type):
            exc = exc()
        self._exception = exc
        self._state = _DONE
        self._wake()

    def cancel(self, msg=None):
        if self._state != _PENDING:
            return False
        self._state = _CANCELLED
        self._wake()
        return True

    # Callbacks always run in a later turn, never inside the completing call
    # (call_soon's work, inlined: this is the loop's hottest path).
    def _wake(self):
        callbacks = self._callbacks
        if callbacks:
            self._callbacks = []
            ready = self._loop._ready
            args = (self,)
            for fn in callbacks:
                ready.append(Handle(fn, args, None))

    def add_done_callback(self, fn):
        if self._state != _PENDING:
            self._loop.call_soon(fn, self)
        else:
            self._callbacks.append(fn)

    def remove_done_callback(self, fn):
        kept = [cb for cb in self._callbacks if cb is not fn]
        removed = len(self._callbacks) - len(kept)
        self._callbacks = kept
        return removed

    def get_loop(self):
        return self._loop

    def __await__(self):
        if self._state == _PENDING:
            yield self
        return self.result()

    __iter__ = __await__


class Task(Future):
    def __init__(self, coro, loop=None, name=None):
        Future.__init__(self, loop)
        self._coro = coro
        self._name = "Task" if name is None else name
        self._waiting = None
        self._cancel_requested = False
        # One bound method for every wake-up of this task.
        self._wakeup = self._step
        self._loop._ready.append(Handle(self._wakeup, (), None))

    def get_name(self):
        return self._name

    def get_coro(self):
        return self._coro

    def __repr__(self):
        return "<Task %s %s>" % (self._name, self._state)

    # A pending task always has a step coming: it is scheduled, running, or
    # parked on a future. Cancelling that future wakes it with the future's
    # CancelledError; otherwise the next step throws one in. No step of its
    # own is scheduled, which would resume the coroutine a second time.
    def cancel(self, msg=None):
        if self._state != _PENDING:
            return False
        waiting = self._waiting
        if waiting is not None and waiting.cancel():
            return True
        self._cancel_requested = True
        return True

    def _step(self, fut=None):
        if self._state != _PENDING:
            return
        waiting = self._waiting
        # A step while the awaited future is still pending (one scheduled by
        # a cancel that came in before the task moved on) would resume the
        # coroutine inside that await: it is not this task's turn.
        if waiting is not None and waiting._state == _PENDING:
            return
        self._waiting = None
        loop = self._loop
        saved = loop._current
        loop._current = self
        try:
            if self._cancel_requested:
                self._cancel_requested = False
                yielded = self._coro.throw(CancelledError)
            else:
                yielded = self._coro.send(None)
        except StopIteration as e:
            loop._current = saved
            Future.set_result(self, e.value)
            return
        except CancelledError:
            loop._current = saved
            Future.cancel(self)
            return
        except BaseException as e:
            loop._current = saved
            unwatched = not self._callbacks
            Future.set_exception(self, e)
            if unwatched:
                sys.stderr.write("Task exception was never retrieved: " + str(self._name) + "\n")
                sys.print_exception(e, sys.stderr)
            return
        loop._current = saved
        if isinstance(yielded, Future):
            self._waiting = yielded
            yielded.add_done_callback(self._wakeup)
            # Cancelled while running (by itself or a callee): the await it
            # just began ends at once.
            if self._cancel_requested and yielded.cancel():
                self._cancel_requested = False
        else:
            loop._ready.append(Handle(self._wakeup, (), None))


class Handle:
    def __init__(self, fn, args, when):
        self.fn = fn
        self.args = args
        self.when = when
        self._cancelled = False

    def cancel(self):
        self._cancelled = True

    def cancelled(self):
        return self._cancelled


class EventLoop:
    def __init__(self):
        self._ready = []
        self._timers = []
        self._seq = 0
        self._current = None
        self._running = False
        self._stopped = False

    def time(self):
        return _tessaran.monotonic()

    def call_soon(self, fn, *args):
        h = Handle(fn, args, None)
        self._ready.append(h)
        return h

    def call_later(self, delay, fn, *args):
        return self._add_timer(self.time() + delay, fn, args)

    def call_at(self, when, fn, *args):
        return self._add_timer(when, fn, args)

    def _add_timer(self, when, fn, args):
        h = Handle(fn, args, when)
        self._seq += 1
        entry = (when, self._seq, h)
        timers = self._timers
        # Kept sorted by (when, sequence): equal due times run in the order
        # they were made. Most timers go at the end.
        if not timers or timers[-1][0] <= when:
            timers.append(entry)
        else:
            lo = 0
            hi = len(timers)
            while lo < hi:
                mid = (lo + hi) // 2
                if timers[mid][0] <= when:
                    lo = mid + 1
                else:
                    hi = mid
            timers.insert(lo, entry)
        return h

    def create_task(self, coro, name=None):
        return Task(coro, self, name)

    def create_future(self):
        return Future(self)

    # One turn: due timers join the ready queue, then the callbacks that were
    # ready when the turn began run. Gives 0.0 when more is ready, else the
    # seconds until the next timer, else None (nothing pending).
    def run_once(self):
        timers = self._timers
        if timers:
            now = self.time()
            n = 0
            while n < len(timers) and timers[n][0] <= now:
                n += 1
            if n:
                ready = self._ready
                for entry in timers[:n]:
                    if not entry[2]._cancelled:
                        ready.append(entry[2])
                del timers[:n]
        ready = self._ready
        self._ready = []
        failure = None
        for h in ready:
            if h._cancelled:
                continue
            # One failing callback does not drop the rest of the turn: they
            # may be other tasks' wake-ups. The first failure leaves
            # run_once after the turn; later ones are written out.
            try:
                # Most callbacks take no argument or one (a future); a star
                # call costs several allocations in this runtime.
                args = h.args
                if not args:
                    h.fn()
                elif len(args) == 1:
                    h.fn(args[0])
                else:
                    h.fn(*args)
            except BaseException as e:
                if failure is None:
                    failure = e
                else:
                    sys.stderr.write("Exception in callback\n")
                    sys.print_exception(e, sys.stderr)
        if failure is not None:
            raise failure
        if self._ready:
            return 0.0
        while timers and timers[0][2]._cancelled:
            timers.pop(0)
        if timers:
            wait = timers[0][0] - self.time()
            return wait if wait > 0.0 else 0.0
        return None

    def _sleep(self, wait):
        if wait > 0.0:
            _tessaran.sleep_ms(wait * 1000)

    def run_until_complete(self, fut):
        global _running
        fut = ensure_future(fut, self)
        self._running = True
        outer = _running
        _running = self
        try:
            while not fut.done():
                wait = self.run_once()
                if fut.done():
                    break
                if wait is None:
                    raise RuntimeError("Event loop stopped before Future completed.")
                self._sleep(wait)
        finally:
            self._running = False
            _running = outer
        return fut.result()

    def run_forever(self):
        global _running
        self._running = True
        outer = _running
        _running = self
        try:
            while True:
                wait = self.run_once()
                if self._stopped or wait is None:
                    break
                self._sleep(wait)
        finally:
            self._running = False
            self._stopped = False
            _running = outer

    def stop(self):
        self._stopped = True

    def is_running(self):
        return self._running

    def close(self):
        pass


_loop = None
# The loop inside run_until_complete or run_forever: tasks, futures and
# sleeps made while it runs belong to it, not to the current loop.
_running = None


def get_event_loop():
    global _loop
    if _running is not None:
        return _running
    if _loop is None:
        _loop = EventLoop()
    return _loop


get_running_loop = get_event_loop


def new_event_loop():
    return EventLoop()


def set_event_loop(loop):
    global _loop
    _loop = loop


def iscoroutine(obj):
    return type(obj).__name__ == "coroutine"


def iscoroutinefunction(fn):
    code = getattr(fn, "__code__", None)
    return code is not None and (code.co_flags & 0x80) != 0


async def _await_it(aw):
    return await aw


def ensure_future(obj, loop=None):
    if isinstance(obj, Future):
        return obj
    if loop is None:
        loop = get_event_loop()
    if iscoroutine(obj):
        return Task(obj, loop)
    if hasattr(obj, "__await__"):
        return Task(_await_it(obj), loop)
    raise TypeError("An asyncio.Future, a coroutine or an awaitable is required")


def create_task(coro, name=None):
    return Task(coro, get_event_loop(), name)


def current_task(loop=None):
    if loop is None:
        loop = get_event_loop()
    return loop._current


def all_tasks(loop=None):
    return set()


def run(main, debug=None):
    loop = get_event_loop()
    if _tessaran.browser:
        return ensure_future(main, loop)
    return loop.run_until_complete(main)


class _YieldOnce:
    def __await__(self):
        yield


_yield_once = _YieldOnce()


def _set_unless_done(fut, result):
    if fut._state == _PENDING:
        fut.set_result(result)


async def sleep(delay, result=None):
    if delay <= 0:
        await _yield_once
        return result
    loop = get_event_loop()
    fut = Future(loop)
    h = loop.call_later(delay, _set_unless_done, fut, result)
    try:
        return await fut
    finally:
        # A cancelled sleep leaves no timer behind to wake the loop.
        h.cancel()


def gather(*aws, return_exceptions=False):
    loop = get_event_loop()
    outer = Future(loop)
    children = [ensure_future(aw, loop) for aw in aws]
    if not children:
        outer.set_result([])
        return outer
    results = [None] * len(children)
    remaining = len(children)

    def reporter(i):
        def report(child):
            nonlocal remaining
            if outer._state != _PENDING:
                return
            if child._state == _CANCELLED:
                exc = CancelledError()
            else:
                exc = child._exception
            if exc is not None and not return_exceptions:
                outer.set_exception(exc)
                return
            results[i] = exc if exc is not None else child._result
            remaining -= 1
            if remaining == 0:
                outer.set_result(results)
        return report

    for i, child in enumerate(children):
        child.add_done_callback(reporter(i))
    return outer


def shield(aw):
    return ensure_future(aw)


def _release(waiter, *ignored):
    if waiter._state == _PENDING:
        waiter.set_result(None)


async def _cancel_and_wait(fut, loop):
    # The inner task has finished its cancellation when wait_for gives up.
    waiter = Future(loop)
    cb = lambda f: _release(waiter)
    fut.add_done_callback(cb)
    try:
        fut.cancel()
        await waiter
    finally:
        fut.remove_done_callback(cb)


async def wait_for(aw, timeout):
    loop = get_event_loop()
    fut = ensure_future(aw, loop)
    if timeout is None:
        return await fut
    if timeout <= 0:
        if fut.done():
            return fut.result()
        await _cancel_and_wait(fut, loop)
        try:
            return fut.result()
        except CancelledError as exc:
            raise TimeoutError() from exc
    waiter = Future(loop)
    h = loop.call_later(timeout, _release, waiter)
    cb = lambda f: _release(waiter)
    fut.add_done_callback(cb)
    try:
        try:
            await waiter
        finally:
            h.cancel()
    except CancelledError:
        if fut.done():
            return fut.result()
        fut.remove_done_callback(cb)
        await _cancel_and_wait(fut, loop)
        raise
    if fut.done():
        return fut.result()
    fut.remove_done_callback(cb)
    await _cancel_and_wait(fut, loop)
    try:
        return fut.result()
    except CancelledError as exc:
        raise TimeoutError() from exc


class Event:
    def __init__(self):
        self._set = False
        self._waiters = []

    def is_set(self):
        return self._set

    def set(self):
        self._set = True
        waiters = self._waiters
        self._waiters = []
        for fut in waiters:
            if fut._state == _PENDING:
                fut.set_result(True)

    def clear(self):
        self._set = False

    async def wait(self):
        if self._set:
            return True
        fut = Future()
        self._waiters.append(fut)
        await fut
        return True


class Lock:
    def __init__(self):
        self._locked = False
        self._waiters = []

    def locked(self):
        return self._locked

    async def acquire(self):
        # A free lock with live waiters belongs to the first of them: taking
        # it here would let two tasks hold it once that waiter resumes.
        if not self._locked and all(w._state == _CANCELLED for w in self._waiters):
            self._locked = True
            return True
        fut = Future()
        self._waiters.append(fut)
        try:
            try:
                await fut
            finally:
                self._waiters.remove(fut)
        except CancelledError:
            if not self._locked:
                self._wake_first()
            raise
        self._locked = True
        return True

    def release(self):
        if not self._locked:
            raise RuntimeError("Lock is not acquired.")
        self._locked = False
        self._wake_first()

    def _wake_first(self):
        for fut in self._waiters:
            if fut._state == _PENDING:
                fut.set_result(True)
            return

    async def __aenter__(self):
        await self.acquire()
        return None

    async def __aexit__(self, exc_type, exc, tb):
        self.release()
        return False


class Queue:
    def __init__(self, maxsize=0):
        self._items = []
        self._head = 0
        self._getters = []

    def qsize(self):
        return len(self._items) - self._head

    def empty(self):
        return len(self._items) == self._head

    def put_nowait(self, item):
        self._items.append(item)
        self._wake_getter()

    async def put(self, item):
        self.put_nowait(item)

    def _wake_getter(self):
        getters = self._getters
        while getters:
            fut = getters.pop(0)
            if fut._state == _PENDING:
                fut.set_result(None)
                return

    def get_nowait(self):
        if len(self._items) == self._head:
            raise QueueEmpty()
        return self._take()

    def _take(self):
        items = self._items
        item = items[self._head]
        items[self._head] = None
        self._head += 1
        # Taken items are dropped in bulk, so a long queue costs no more
        # per get than a short one.
        if self._head * 2 >= len(items):
            del items[:self._head]
            self._head = 0
        return item

    async def get(self):
        while len(self._items) == self._head:
            fut = Future()
            self._getters.append(fut)
            try:
                await fut
            except BaseException:
                # A wake-up this getter took but cannot use is passed on, so
                # an item already put does not wait for the next put.
                fut.cancel()
                if fut in self._getters:
                    self._getters.remove(fut)
                if len(self._items) != self._head and not fut.cancelled():
                    self._wake_getter()
                raise
        return self._take()
