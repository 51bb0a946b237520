# An app behind the built-in sign-in: it shows which identity headers reach
# it, signs users in itself with a grant on /signin, answers under /api/,
# and tries to send a grant from a path that is not its sign-in path.
import json
import os

from tessaran_server import App, Response

app = App(wants=["session"] if os.environ.get("SIGNIN_SESSIONS") else [])


def seen(request):
    return {"path": request.path,
            "auth": [[n, v] for n, v in request.headers if n.startswith("x-tessaran-auth-")]}


@app.get("/")
def home(request):
    return seen(request)


@app.get("/private/who")
def private_who(request):
    return seen(request)


@app.get("/public/who")
def public_who(request):
    return seen(request)


@app.get("/admin")
def admin(request):
    return seen(request)


@app.get("/admin/{rest:path}")
def admin_below(request, rest):
    return seen(request)


@app.get("/api/items")
def items(request):
    return ["a", "b"]


def grant_answer(request):
    # ?email=&name=&subject= make a grant; ?grant= is sent as it stands.
    raw = request.arg("grant")
    if raw is None:
        raw = json.dumps({k: request.arg(k) for k in ("email", "subject", "name") if request.arg(k) is not None})
    name = request.arg("header", "x-tessaran-auth-grant")
    return Response("welcome", headers=[("set-cookie", "app=1; Path=/"), (name, raw)],
                    content_type="text/plain")


app.get("/signin")(grant_answer)
app.post("/signin")(grant_answer)
app.get("/leak")(grant_answer)


PAGE = """<!doctype html><html><body><p id="out">waiting</p><script>
async function step(path, init) {
  const r = await fetch(path, init);
  const text = await r.text();
  return {status: r.status, url: new URL(r.url).pathname + new URL(r.url).search, redirected: r.redirected, text};
}
async function run() {
  const out = [];
  document.cookie = 'page=1; Secure';
  let r = await step('/private/who');
  out.push('anonymous:' + r.url + ':' + (r.text.includes('Sign in with Google') ? 'sign-in page' : 'other'));
  r = await step('/signin?email=Ann@Example.com&name=Ann%20B&subject=u1', {method: 'POST'});
  out.push('grant:' + r.status + ':' + r.text);
  out.push('cookie visible:' + document.cookie.includes('_session'));
  r = await step('/private/who');
  out.push('signed in:' + r.url + ':' + JSON.stringify(JSON.parse(r.text).auth));
  r = await step('/logout');
  out.push('logout:' + r.url + ':' + (r.text.includes('Sign in with Google') ? 'sign-in page' : 'other'));
  r = await step('/private/who');
  out.push('after:' + r.url);
  document.getElementById('out').textContent = 'FLOW ' + out.join(' | ') + ' END';
}
run().catch(e => { document.getElementById('out').textContent = 'FLOW failed ' + e + ' END'; });
</script></body></html>"""


@app.get("/public/flow")
def flow(request):
    return Response(PAGE, content_type="text/html; charset=utf-8")
