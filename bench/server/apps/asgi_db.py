"""The database benchmark's route as an ASGI app for uvicorn: the same row by
key from bench.db (in the server's folder) through Python's sqlite3, one
connection per worker process."""
import json
import sqlite3
from urllib.parse import parse_qs

CONN = sqlite3.connect("bench.db")
JSON = [(b"content-type", b"application/json")]


async def app(scope, receive, send):
    if scope["type"] == "lifespan":
        while True:
            msg = await receive()
            if msg["type"] == "lifespan.startup":
                await send({"type": "lifespan.startup.complete"})
            elif msg["type"] == "lifespan.shutdown":
                await send({"type": "lifespan.shutdown.complete"})
                return
    k = int(parse_qs(scope["query_string"].decode()).get("k", ["1"])[0])
    r = CONN.execute("SELECT id, name, score FROM items WHERE id = ?", (k,)).fetchone()
    if r is None:
        status, body = 404, json.dumps({"detail": "no such row"})
    else:
        status, body = 200, json.dumps({"id": r[0], "name": r[1], "score": r[2]})
    await send({"type": "http.response.start", "status": status, "headers": JSON})
    await send({"type": "http.response.body", "body": body.encode()})
