"""The accept-balance benchmark's routes: /who answers with a token drawn
once per worker (each worker loads its own copy of the app), /spin keeps
its worker's CPU for up to 3 s."""
import random

from tessaran_server import App

app = App()
WORKER = "w%d" % random.randint(0, 1 << 62)


@app.get("/who")
def who(request):
    return (200, [("content-type", "text/plain"), ("x-worker", WORKER)], WORKER)


@app.get("/spin", timeout=3)
def spin(request):
    n = 0
    while True:
        n += 1
