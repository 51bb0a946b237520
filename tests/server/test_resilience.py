"""One bad request cannot take a worker away: a handler that allocates
without bound under a small heap budget gets MemoryError and its 500, the
worker's other requests are answered and it serves on."""
import concurrent.futures
import os
import time

import requests

from test_app import AppServer

HERE = os.path.dirname(os.path.abspath(__file__))
APP = os.path.join(HERE, "apps", "resilience.py")


def test_unbounded_allocation_gets_memory_error_and_the_worker_serves_on():
    s = AppServer(APP, "--workers", "1", "--heap-budget", "96mb")
    try:
        assert s.get("/ok").json() == {"ok": True}
        with concurrent.futures.ThreadPoolExecutor(4) as pool:
            # Requests parked on the same worker while it runs out of budget.
            parked = [pool.submit(s.get, "/nap?s=0.5") for _ in range(3)]
            time.sleep(0.1)
            for path in ("/hog", "/hog-list", "/hog"):
                r = s.get(path)
                assert r.status_code == 500, (path, r.status_code, r.text)
                assert r.json()["detail"] == "internal error"
                assert r.headers.get("x-fault-id")
                assert s.get("/ok").json() == {"ok": True}
            for f in parked:
                r = f.result(timeout=30)
                assert r.status_code == 200 and r.json() == {"napped": True}
        # The worker still answers, many times over.
        for _ in range(20):
            assert s.get("/ok").status_code == 200
    finally:
        assert s.stop() == 0
    assert "MemoryError: the heap budget of 96000000 bytes is spent" in s.err
    assert "ended:" not in s.err


def test_a_refused_budget_value_stops_start_up():
    s = None
    try:
        s = AppServer(APP, "--heap-budget", "lots")
    except RuntimeError as e:
        assert "--heap-budget needs a size: 512MB, 2GB, or 0 for none" in str(e)
    else:
        s.stop()
        raise AssertionError("the server started with --heap-budget lots")
