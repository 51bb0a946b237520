"""The proxy benchmark's route on tessaran-server: fetch the upstream's page
with _http and answer its body."""
import _env
import _http

from tessaran_server import App

app = App()
URL = f"http://127.0.0.1:{_env.get('UPSTREAM_PORT')}/index.html"
TEXT = [("content-type", "text/html")]


@app.get("/proxy")
async def proxy(request):
    status, headers, body = await _http.request("GET", URL)
    return (status, TEXT, body)
