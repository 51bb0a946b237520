"""The upload benchmark's app: a multipart file moved to the save directory."""
import os

import _upload
from tessaran_server import App

app = App(wants=["files"])
SAVE = os.environ.get("UPLOAD_BENCH_DIR", "/tmp")


@app.post("/upload")
def upload(request):
    f = request.files["f"]
    path = SAVE + "/t-" + str(f["id"])
    n = _upload.save(f["id"], path)
    return {"size": n}
