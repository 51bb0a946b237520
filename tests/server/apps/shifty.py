"""An app whose route the end-to-end test rewrites between imports."""
from tessaran_server import App

app = App()


@app.get("/first")
def first(request):
    return "first"
