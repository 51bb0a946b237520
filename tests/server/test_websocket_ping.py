"""The writer's keep-alive: an open session gets an empty ping 30 seconds
after it started (and every 30 seconds after), whatever the client answers;
the client's pongs never reach the handler. A test of its own, as it waits
on the real period."""
import os
import time

import wsframes as wf
from test_app import AppServer

HERE = os.path.dirname(os.path.abspath(__file__))
APP = os.path.join(HERE, "apps", "ws_echo.py")


def test_an_empty_ping_every_30_seconds_and_pongs_stay_out():
    s = AppServer(APP, "--workers", "1")
    try:
        quiet = wf.upgrade(s.port, "/echo", timeout=40)  # never answers a ping
        talker = wf.upgrade(s.port, "/echo", timeout=40)
        t = time.monotonic()
        for c in (quiet, talker):
            assert wf.read_frame(c) == (True, wf.PING, b"")
            took = time.monotonic() - t
            assert 29 <= took <= 32, took
        # A pong (asked for or not) is not a message: the echo sees only the text.
        talker.sendall(wf.frame(wf.PONG, b"") + wf.frame(wf.PONG, b"unasked") + wf.frame(wf.TEXT, "after"))
        assert wf.read_frame(talker) == (True, wf.TEXT, b"after")
        # The session that never answered is still served.
        quiet.sendall(wf.frame(wf.TEXT, "still here"))
        assert wf.read_frame(quiet) == (True, wf.TEXT, b"still here")
    finally:
        s.stop()
