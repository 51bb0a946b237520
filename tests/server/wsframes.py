"""Raw WebSocket frames over a plain socket, for the protocol cases that the
client libraries never send: the upgrade by hand, frames built bit by bit,
frames read back with their opcode and payload."""
import base64
import hashlib
import os
import socket
import struct

GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"
TEXT, BINARY, CLOSE, PING, PONG, CONT = 1, 2, 8, 9, 10, 0


def accept_of(key):
    return base64.b64encode(hashlib.sha1(key + GUID).digest()).decode()


def upgrade(port, path="/echo", headers=None, timeout=10):
    """A socket switched to WebSocket, its 101 answer checked."""
    return upgrade_with_head(port, path, headers, timeout)[0]


def upgrade_with_head(port, path="/echo", headers=None, timeout=10):
    """The socket and the 101 answer's header fields (names in lower case)."""
    s = socket.create_connection(("127.0.0.1", port), timeout=timeout)
    key = base64.b64encode(os.urandom(16))
    lines = [f"GET {path} HTTP/1.1", "Host: 127.0.0.1", "Upgrade: websocket", "Connection: Upgrade",
             "Sec-WebSocket-Key: " + key.decode(), "Sec-WebSocket-Version: 13"]
    lines += [f"{k}: {v}" for k, v in (headers or {}).items()]
    s.sendall(("\r\n".join(lines) + "\r\n\r\n").encode())
    head = b""
    while b"\r\n\r\n" not in head:
        chunk = s.recv(1)
        if not chunk:
            raise AssertionError("closed before the answer: %r" % head)
        head += chunk
    text = head.decode()
    assert text.startswith("HTTP/1.1 101 "), text
    fields = {}
    for line in text.split("\r\n")[1:]:
        if line:
            name, _, value = line.partition(":")
            fields[name.strip().lower()] = value.strip()
    assert fields["sec-websocket-accept"] == accept_of(key), fields
    return s, fields


def frame(opcode, payload=b"", fin=True, mask=True, rsv=0):
    if isinstance(payload, str):
        payload = payload.encode()
    first = (0x80 if fin else 0) | (rsv << 4) | opcode
    n = len(payload)
    m = 0x80 if mask else 0
    if n < 126:
        head = struct.pack("!BB", first, m | n)
    elif n < 65536:
        head = struct.pack("!BBH", first, m | 126, n)
    else:
        head = struct.pack("!BBQ", first, m | 127, n)
    if not mask:
        return head + payload
    key = os.urandom(4)
    return head + key + bytes(b ^ key[i % 4] for i, b in enumerate(payload))


def recv_exact(s, n):
    data = b""
    while len(data) < n:
        chunk = s.recv(n - len(data))
        if not chunk:
            raise EOFError("the connection ended inside a frame")
        data += chunk
    return data


def read_frame(s):
    """(fin, opcode, payload) of the next frame from the server."""
    b0, b1 = recv_exact(s, 2)
    assert not b1 & 0x80, "a server frame is never masked"
    n = b1 & 0x7F
    if n == 126:
        (n,) = struct.unpack("!H", recv_exact(s, 2))
    elif n == 127:
        (n,) = struct.unpack("!Q", recv_exact(s, 8))
    return bool(b0 & 0x80), b0 & 0x0F, recv_exact(s, n)


def close_code(payload):
    """The code of a close frame's payload, None for an empty one."""
    if not payload:
        return None
    return struct.unpack("!H", payload[:2])[0]


def read_until_close(s):
    """Frames until the server's close frame; gives (frames before, close payload)."""
    seen = []
    while True:
        fin, op, payload = read_frame(s)
        if op == CLOSE:
            return seen, payload
        seen.append((fin, op, payload))
