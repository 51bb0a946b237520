# The session benchmark's app: /count opens the browser's session, counts
# and seals it again; /plain does the same counting with no session.
from tessaran_server import App, Response

app = App(wants=["session"])


@app.get("/count")
def count(request):
    s = request.session or {"user": "bench", "n": 0}
    s["n"] += 1
    return Response(str(s["n"])).set_session(s)


@app.get("/plain")
def plain(request):
    s = {"user": "bench", "n": 0}
    s["n"] += 1
    return Response(str(s["n"]))
