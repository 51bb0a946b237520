"""The app benchmark's two routes on tessaran-server: plain text and a small
dict through json.dumps."""
import json

from tessaran_server import App

app = App()
TEXT = [("content-type", "text/plain; charset=utf-8")]
JSON = [("content-type", "application/json")]


@app.get("/hello")
def hello(request):
    return (200, TEXT, "hello, world\n")


@app.get("/json")
def as_json(request):
    return (200, JSON, json.dumps({"message": "hello, world", "id": 7, "tags": ["a", "b"], "ok": True}))
