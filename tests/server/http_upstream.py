"""A small local upstream for the _http tests, run in a thread of the test:
it echoes what it was sent, streams a byte pattern (counting what it has
written so far), answers late, resets connections, redirects and sends odd
headers; optionally over TLS. Every request it saw is kept for the test."""
import http.server
import json
import socket
import ssl
import struct
import threading
import time
import urllib.parse

PATTERN = bytes(i % 251 for i in range(251))


class Upstream:
    def __init__(self, tls=None):
        self.seen = []          # (method, path, headers as pairs, body)
        self.sent = 0           # bytes of /stream bodies written so far
        self.closed = 0         # /stream connections that ended early
        self.lock = threading.Lock()
        up = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *a):
                pass

            def __getattr__(self, name):
                if name.startswith("do_"):
                    return self.any
                raise AttributeError(name)

            def any(self):
                n = int(self.headers.get("content-length") or 0)
                body = self.rfile.read(n) if n else b""
                url = urllib.parse.urlsplit(self.path)
                q = dict(urllib.parse.parse_qsl(url.query))
                with up.lock:
                    up.seen.append((self.command, self.path, list(self.headers.items()), body))
                route = getattr(self, "r_" + url.path.strip("/"), None)
                if route is None:
                    return self.reply(404, b"no such route")
                route(q, body)

            def reply(self, status, body, headers=()):
                self.send_response(status)
                for k, v in headers:
                    self.send_header(k, v)
                self.send_header("content-length", str(len(body)))
                self.end_headers()
                if self.command != "HEAD":
                    self.wfile.write(body)

            def r_echo(self, q, body):
                doc = {"method": self.command, "path": self.path,
                       "headers": [[k.lower(), v] for k, v in self.headers.items()],
                       "body": body.decode("utf-8", "replace")}
                self.reply(int(q.get("status", "200")), json.dumps(doc).encode(),
                           [("content-type", "application/json"), ("X-Up", "one"), ("x-up", "two")])

            def r_odd(self, q, body):
                # Raw header lines: a value with a byte outside visible ASCII.
                self.wfile.write(b"HTTP/1.1 200 OK\r\nX-Bin: caf\xe9\r\nX-Tab: a\tb\r\nX-Fine: ok\r\n"
                                 b"content-length: 2\r\n\r\nok")

            def r_redirect(self, q, body):
                self.reply(302, b"moved", [("location", "/echo?from=redirect")])

            def r_slow(self, q, body):
                time.sleep(float(q.get("delay", "1")))
                self.reply(200, q.get("i", "slow").encode())

            def r_big(self, q, body):
                self.reply(200, PATTERN * (int(q.get("n", "1000")) // 251) + PATTERN[:int(q.get("n", "1000")) % 251])

            def r_reset(self, q, body):
                self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                self.connection.close()
                self.close_connection = True

            def r_stream(self, q, body):
                n = int(q.get("n", "1000"))
                reset_at = int(q.get("reset_at", "-1"))
                self.send_response(200)
                self.send_header("transfer-encoding", "chunked")
                self.end_headers()
                block = PATTERN * 260  # 65,260 bytes: whole patterns, so offsets line up
                off = 0
                try:
                    while off < n:
                        if 0 <= reset_at <= off:
                            self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER,
                                                       struct.pack("ii", 1, 0))
                            self.connection.close()
                            self.close_connection = True
                            return
                        part = block[:min(len(block), n - off)]
                        self.wfile.write(b"%x\r\n" % len(part) + part + b"\r\n")
                        off += len(part)
                        with up.lock:
                            up.sent += len(part)
                    self.wfile.write(b"0\r\n\r\n")
                except OSError:
                    with up.lock:
                        up.closed += 1
                    self.close_connection = True

        class Server(http.server.ThreadingHTTPServer):
            daemon_threads = True

            def handle_error(self, request, client_address):
                pass  # clients that hang up early are part of the tests

        self.server = Server(("127.0.0.1", 0), Handler)
        if tls:
            ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            ctx.load_cert_chain(*tls)
            self.server.socket = ctx.wrap_socket(self.server.socket, server_side=True)
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def requests_to(self, path_prefix):
        with self.lock:
            return [s for s in self.seen if s[1].startswith(path_prefix)]

    def stop(self):
        self.server.shutdown()
        self.server.server_close()
