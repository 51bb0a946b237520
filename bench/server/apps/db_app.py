"""The database benchmark's route on tessaran-server: one row of a 100,000-row
SQLite table by key, answered as JSON. Each worker opens its own connection
to bench.db (in the server's folder) in the startup hook."""
import json

import _db

from tessaran_server import App

app = App()
JSON = [("content-type", "application/json")]
CONN = []


@app.on_startup
async def connect():
    CONN.append(await _db.connect("bench.db"))


@app.get("/row")
async def row(request):
    k = int(request.query.get("k", ["1"])[0])
    names, rows = await _db.query(CONN[0], "SELECT id, name, score FROM items WHERE id = ?", [k])
    if not rows:
        return (404, JSON, json.dumps({"detail": "no such row"}))
    i, name, score = rows[0]
    return (200, JSON, json.dumps({"id": i, "name": name, "score": score}))
