"""The app behind the guard's end-to-end tests: a route with its own rate
limit, one that marks a failed sign-in, and one that shows the client
address the access log saw."""
from tessaran_server import App

app = App()


@app.get("/")
def home(request):
    return "home"


@app.get("/limited", limit="3/min")
def limited(request):
    return "limited"


@app.post("/upload", limit="1/min")
def upload(request):
    return "uploaded"


@app.get("/sign-in")
def sign_in(request):
    return (401, [("content-type", "application/json"), ("x-tessaran-sign-in", "failed")], '{"detail": "no"}')
