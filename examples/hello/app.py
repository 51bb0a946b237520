"""The smallest tessaran app: a text route, a JSON route with a path
parameter, and a static directory."""
from tessaran_server import App

app = App(static="static")


@app.get("/")
def index(request):
    return "hello from tessaran\n"


@app.get("/hello/{name}")
async def hello(request, name):
    return {"hello": name, "lang": request.arg("lang", "en")}
