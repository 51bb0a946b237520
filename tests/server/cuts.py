"""Bytes cut the way a client may send them: one at a time, in pairs, in
pieces of changing sizes, or all in one write."""
import time


def cut(data, how):
    if how == "bytewise":
        return [data[i:i + 1] for i in range(len(data))]
    if how == "pairs":
        return [data[i:i + 2] for i in range(0, len(data), 2)]
    if how == "odd":
        cuts, i, n = [], 0, 1
        while i < len(data):
            cuts.append(data[i:i + n])
            i, n = i + n, n * 3 % 7001 + 1
        return cuts
    return [data]


def send_cut(sock, data, how):
    """Sends the pieces with a pause after each, so that each drains the
    server's socket before the next comes."""
    pieces = cut(data, how)
    pause = min(0.005, 2.0 / len(pieces))
    for p in pieces:
        sock.sendall(p)
        if len(pieces) > 1:
            time.sleep(pause)


def requests(n, path, pad=0):
    one = f"GET {path} HTTP/1.1\r\nhost: t\r\nx-pad: {'p' * pad}\r\n\r\n".encode()
    return one * n


# How requests reach a keep-alive connection, by the cut of their bytes:
# each piece drains the socket and the next must still wake the reader; a
# head larger than one read; many requests in one write, more than a read
# holds, so a read that filled its buffer must not be taken as a dry one.
KEEP_ALIVE_CASES = [
    ("bytewise", 2, 0),
    ("pairs", 3, 10),
    ("odd", 2, 12000),
    ("whole", 1, 12000),
    ("whole", 400, 60),
]
