"""The upload benchmark on uvicorn: the raw body written to a file as it
arrives (no multipart parsing), then removed."""
import json
import os
import uuid

SAVE = os.environ.get("UPLOAD_BENCH_DIR", "/tmp")


async def app(scope, receive, send):
    if scope["type"] == "lifespan":
        while True:
            msg = await receive()
            if msg["type"] == "lifespan.startup":
                await send({"type": "lifespan.startup.complete"})
            elif msg["type"] == "lifespan.shutdown":
                await send({"type": "lifespan.shutdown.complete"})
                return
    path = os.path.join(SAVE, "u-" + uuid.uuid4().hex)
    size = 0
    with open(path, "wb") as f:
        while True:
            msg = await receive()
            body = msg.get("body", b"")
            if body:
                f.write(body)
                size += len(body)
            if not msg.get("more_body"):
                break
    await send({"type": "http.response.start", "status": 200, "headers": [(b"content-type", b"application/json")]})
    await send({"type": "http.response.body", "body": json.dumps({"size": size}).encode()})
