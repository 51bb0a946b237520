"""The same small JSON answer on an open route and on one that needs an
HS256 JWT, for bench/jwt/route_run.py."""
from tessaran_server import App, jwt

app = App()


@app.get("/open")
def open_route(request):
    return {"ok": True}


@app.get("/jwt", auth=jwt(secret="a secret of the benchmark"))
def jwt_route(request):
    return {"ok": True}
