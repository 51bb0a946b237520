"""The WebSocket echo of ws_run.py on tessaran-server."""
from tessaran_server import App

app = App()


@app.websocket("/echo")
async def echo(ws):
    async for message in ws:
        await ws.send(message)
