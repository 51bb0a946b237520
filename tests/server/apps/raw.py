"""An app written against the server's contract alone, without the package:
a hand-written route table with auth and CSRF policies and a fallback page."""

MANIFEST = """{"routes": [
 {"method": "GET", "path": "/private", "segments": ["private"],
  "policy": {"auth": {"providers": [{"kind": "basic", "realm": "the \\"r\\"", "users": {}},
                                    {"kind": "jwt", "secret": "s"}, {"kind": "session"}]}}},
 {"method": "GET", "path": "/open", "segments": ["open"],
  "policy": {"auth": {"anonymous": true, "providers": [{"kind": "session"}]}}},
 {"method": "POST", "path": "/form", "segments": ["form"], "policy": {"csrf": true}},
 {"method": "GET", "path": "/", "segments": [""]}
], "fallback": "index.html"}"""


class RawApp:
    static = "raw_static"
    wants = ["cookies", 5]

    def manifest_json(self):
        return MANIFEST

    def handle(self, request):
        keys = ",".join(request.keys())
        return (200, (("content-type", "text/plain"),), "route=%s keys=%s" % (request.get("route"), keys))


app = RawApp()
