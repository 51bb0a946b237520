"""Notes: a JSON API on _db, uploads, a CSV download, an event stream, a
cookie, a redirect and a chat that reaches every worker."""
import asyncio

import _db
import _host
import _upload

from tessaran_server import App, HTTPError, Response, file, redirect

app = App(wants=["files", "cookies"])
HERE = __file__.rsplit("/", 1)[0]  # file() serves only files inside the app's folder
db = None  # module state is per worker: each worker opens its own handle


@app.on_startup
async def open_db():
    # Runs on each worker before its first request.
    global db
    db = await _db.connect(HERE + "/notes.db")
    await _db.batch(db, "CREATE TABLE IF NOT EXISTS notes (id INTEGER PRIMARY KEY, text TEXT NOT NULL)")


async def note_or_404(id):
    names, rows = await _db.query(db, "SELECT id, text FROM notes WHERE id = ?", [id])
    if not rows:
        raise HTTPError(404, "no note %d" % id)
    return dict(zip(names, rows[0]))


@app.get("/notes")
async def list_notes(request):
    names, rows = await _db.query(db, "SELECT id, text FROM notes ORDER BY id")
    return [dict(zip(names, row)) for row in rows]


@app.post("/notes")
async def add_note(request):
    text = request.json().get("text")
    if not isinstance(text, str) or not text:
        raise HTTPError(422, "a note needs a text")
    n, id = await _db.execute(db, "INSERT INTO notes (text) VALUES (?)", [text])
    _host.publish("notes", str(id))
    return {"id": id, "text": text}, 201, {"location": "/notes/%d" % id}


@app.get("/notes/{id:int}")
async def get_note(request, id):
    return await note_or_404(id)


@app.delete("/notes/{id:int}")
async def delete_note(request, id):
    await note_or_404(id)
    await _db.execute(db, "DELETE FROM notes WHERE id = ?", [id])
    return "", 204


@app.post("/notes/{id:int}/file")
async def attach(request, id):
    await note_or_404(id)
    upload = request.files.get("file")
    if upload is None or isinstance(upload, list):
        raise HTTPError(400, "send one file in the field file")
    _upload.save(upload["id"], "%s/attachment-%d.bin" % (HERE, id))
    return redirect("/notes/%d/file" % id)


@app.get("/notes/{id:int}/file")
async def attachment(request, id):
    await note_or_404(id)
    return file("%s/attachment-%d.bin" % (HERE, id), "application/octet-stream")


@app.get("/notes.csv")
async def export(request):
    names, rows = await _db.query(db, "SELECT id, text FROM notes ORDER BY id")

    def lines():
        yield "id,text\n"
        for id, text in rows:
            yield '%d,"%s"\n' % (id, text.replace('"', '""'))
    return Response(lines(), content_type="text/csv")


@app.get("/events")
async def events(request):
    # Server-sent events: one per note added on any worker, for 30 s.
    async def stream():
        seq = _host.seq()
        for _ in range(30):
            seq, ids = await _host.listen("notes", seq, 1)
            for id in ids or []:
                yield "data: %s\n\n" % id
    return Response(stream(), content_type="text/event-stream")


@app.get("/wait/{seconds:float}")
async def wait(request, seconds):
    await asyncio.sleep(min(seconds, 5))  # not time.sleep, which returns at once here
    return {"waited": seconds}


@app.get("/theme/{name}")
def theme(request, name):
    if name not in ("light", "dark"):
        raise HTTPError(404, "no such theme")
    return redirect("/").set_cookie("theme", name, max_age=365 * 86400)


@app.get("/")
def home(request):
    return "notes; theme %s\n" % request.cookies.get("theme", "light")


@app.websocket("/chat/{room}")
async def chat(ws, room):
    # A worker sees only its own sessions: every message goes through
    # _host's topic log, which every worker's sessions listen to.
    topic = "chat:" + room

    async def relay(seq):
        while True:
            seq, messages = await _host.listen(topic, seq, 15)
            for message in messages or []:
                await ws.send(message)

    task = asyncio.create_task(relay(_host.seq()))
    try:
        async for message in ws:
            _host.publish(topic, message)
    finally:
        task.cancel()
