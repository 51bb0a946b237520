"""The app behind the upload tests: it shows the form and files it got,
saves or reads an upload, and keeps an id to try after its request."""
import _upload

from tessaran_server import App

app = App(wants=["files"])
kept = []


@app.post("/show")
def show(request):
    return {"form": request.form, "files": request.files, "body": len(request.body)}


@app.post("/save")
def save(request):
    f = request.files["f"]
    n = _upload.save(f["id"], request.form["to"])
    return {"saved": n, "safe_name": f["safe_name"], "size": f["size"]}


@app.post("/keep")
def keep(request):
    f = request.files["f"]
    kept.append(f["id"])
    return {"read": len(_upload.read(f["id"]))}


@app.get("/stale")
def stale(request):
    try:
        _upload.read(kept[-1])
    except ValueError as e:
        return {"error": str(e)}
    return {"error": None}


@app.post("/plain")
def plain(request):
    return {"body": len(request.body)}
