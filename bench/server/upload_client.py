#!/usr/bin/python3
"""The upload benchmark's sendfile client: C keep-alive HTTP/1.1 connections,
each posting one prepared body K times in turn, spread over P processes (one
per client CPU). The body goes out by sendfile from the page cache, so the
client pays for TCP, not for copying the body into the socket as h2load and
curl do; every answer must be 2xx.

    upload_client.py --port N --form FILE --type CONTENT_TYPE --clients C --repeat K --procs P

Prints "<n> 2xx" and "<n> failed" for the whole run.
"""
import argparse
import os
import selectors
import socket
import sys


class Conn:
    """One connection: sends the head, then the body by sendfile, then reads
    the answer; again until it has posted `left` bodies."""

    def __init__(self, port, head, form_fd, size, left):
        self.sock = socket.create_connection(("127.0.0.1", port))
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.sock.setblocking(False)
        self.head, self.fd, self.size, self.left = head, form_fd, size, left
        self.ok = self.failed = 0
        self.start()

    def start(self):
        self.sent_head, self.offset, self.answer = 0, 0, b""

    def send(self):
        """Sends what the socket takes; True once the whole request is out."""
        try:
            while self.sent_head < len(self.head):
                self.sent_head += self.sock.send(self.head[self.sent_head:])
            while self.offset < self.size:
                n = os.sendfile(self.sock.fileno(), self.fd, self.offset, self.size - self.offset)
                if n == 0:
                    raise ConnectionError("sendfile sent nothing")
                self.offset += n
        except BlockingIOError:
            return False
        return True

    def recv(self):
        """Reads the answer; True once it is whole (the post is then counted)."""
        try:
            while True:
                got = self.sock.recv(65536)
                if not got:
                    raise ConnectionError("closed before the answer")
                self.answer += got
                head, sep, body = self.answer.partition(b"\r\n\r\n")
                if not sep:
                    continue
                length = 0
                for line in head.split(b"\r\n")[1:]:
                    name, _, value = line.partition(b":")
                    if name.strip().lower() == b"content-length":
                        length = int(value)
                if len(body) < length:
                    continue
                if head[9:10] == b"2":
                    self.ok += 1
                else:
                    self.failed += 1
                return True
        except BlockingIOError:
            return False


def run(port, form, ctype, clients, repeat):
    size = os.path.getsize(form)
    fd = os.open(form, os.O_RDONLY)
    head = (f"POST /upload HTTP/1.1\r\nhost: 127.0.0.1:{port}\r\ncontent-type: {ctype}\r\n"
            f"content-length: {size}\r\n\r\n").encode()
    sel = selectors.DefaultSelector()
    conns = [Conn(port, head, fd, size, repeat) for _ in range(clients)]
    for c in conns:
        sel.register(c.sock, selectors.EVENT_WRITE, c)
    live = len(conns)
    while live:
        for key, _ in sel.select():
            c = key.data
            try:
                if key.events & selectors.EVENT_WRITE:
                    if c.send():
                        sel.modify(c.sock, selectors.EVENT_READ, c)
                    continue
                if not c.recv():
                    continue
            except (ConnectionError, OSError):
                c.failed += c.left
                c.left = 0
            else:
                c.left -= 1
            if c.left > 0:
                c.start()
                sel.modify(c.sock, selectors.EVENT_WRITE, c)
            else:
                sel.unregister(c.sock)
                c.sock.close()
                live -= 1
    return sum(c.ok for c in conns), sum(c.failed for c in conns)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--port", type=int, required=True)
    ap.add_argument("--form", required=True)
    ap.add_argument("--type", required=True, help="the request's content-type")
    ap.add_argument("--clients", type=int, default=100)
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--procs", type=int, default=2)
    a = ap.parse_args()
    procs = max(1, min(a.procs, a.clients))
    pipes = []
    for i in range(procs):
        r, w = os.pipe()
        share = a.clients // procs + (1 if i < a.clients % procs else 0)
        if os.fork() == 0:
            os.close(r)
            ok, failed = run(a.port, a.form, a.type, share, a.repeat)
            os.write(w, f"{ok} {failed}".encode())
            os._exit(0)
        os.close(w)
        pipes.append(r)
    ok = failed = 0
    for r in pipes:
        got = os.read(r, 100).split()
        ok += int(got[0]) if got else 0
        failed += int(got[1]) if got else a.clients * a.repeat
        os.close(r)
    for _ in pipes:
        os.wait()
    print(f"{ok} 2xx")
    print(f"{failed} failed")
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
