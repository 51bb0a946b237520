# An app that keeps a counter per browser in its session, names its user,
# and signs a user out everywhere.
import os

from tessaran_server import App, Response

app = App(wants=["session"], static=os.environ.get("SESSIONS_STATIC"))


@app.get("/count")
def count(request):
    session = request.session or {}
    n = session.get("n", 0) + 1
    user = request.arg("user", session.get("user"))
    value = {"n": n}
    if user is not None:
        value["user"] = user
    return Response(str(n)).set_session(value)


@app.get("/peek")
def peek(request):
    return {"session": request.session, "text": request.session_text, "worker": os.environ.get("X_WORKER")}


@app.get("/set")
def set_text(request):
    return Response("set").set_session(request.arg("text", ""))


@app.get("/raw")
def raw(request):
    # The two headers as they stand, more than one of them too.
    return (200, [(name, value) for name, value in request.query.items() for value in value], "raw")


@app.post("/sign-out")
def sign_out(request):
    user = (request.session or {}).get("user")
    r = Response("signed out").clear_session()
    return r.revoke(user) if user is not None else r
