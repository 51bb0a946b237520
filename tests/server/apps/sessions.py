# An app that keeps a counter per browser in its session, names its user,
# and signs a user out everywhere.
import os
import random

from tessaran_server import App, Response, session

# Each worker imports its own copy: the token tells the workers apart.
TOKEN = str(random.random())
WANTS = [] if os.environ.get("SESSIONS_OFF") else ["session"]
app = App(wants=WANTS, static=os.environ.get("SESSIONS_STATIC"))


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
    return {"session": request.session, "text": request.session_text, "worker": TOKEN}


@app.get("/set")
def set_text(request):
    return Response("set").set_session(request.arg("text", ""))


@app.get("/raw")
def raw(request):
    # The two headers as they stand, more than one of them too.
    return (200, [(name, value) for name, value in request.query.items() for value in value], "raw")


def me(request):
    return {"user": request.user}


# A session provider turns sessions on by itself, so not with SESSIONS_OFF.
if WANTS:
    app.get("/me", auth=session())(me)
    app.get("/me-or-anyone", auth=session(key="n"), anonymous=True)(me)


@app.post("/sign-out")
def sign_out(request):
    user = (request.session or {}).get("user")
    r = Response("signed out").clear_session()
    return r.revoke(user) if user is not None else r


PAGE = """<!doctype html><html><body><p id="out">waiting</p><script>
async function run() {
  const seen = [];
  for (let i = 0; i < 3; i++) seen.push(await (await fetch('/count?user=pat')).text());
  document.getElementById('out').textContent = 'counts ' + seen.join(',') + ' cookie visible: ' + document.cookie.includes('app_session');
}
run();
</script></body></html>"""


@app.get("/page")
def page(request):
    return Response(PAGE, content_type="text/html; charset=utf-8")
