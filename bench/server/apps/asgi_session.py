# The same two routes on Starlette, /count under its SessionMiddleware
# (a signed cookie, itsdangerous), for bench/server/session_run.py.
from starlette.applications import Starlette
from starlette.middleware import Middleware
from starlette.middleware.sessions import SessionMiddleware
from starlette.responses import PlainTextResponse
from starlette.routing import Route


async def count(request):
    s = request.session
    if "n" not in s:
        s.update({"user": "bench", "n": 0})
    s["n"] += 1
    return PlainTextResponse(str(s["n"]))


async def plain(request):
    s = {"user": "bench", "n": 0}
    s["n"] += 1
    return PlainTextResponse(str(s["n"]))


app = Starlette(routes=[Route("/count", count), Route("/plain", plain)],
                middleware=[Middleware(SessionMiddleware, secret_key="bench only: not a real secret",
                                       https_only=False)])
