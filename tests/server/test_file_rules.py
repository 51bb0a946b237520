"""Files over HTTP: preconditions (412) and paths that end like a directory."""
import http.client


def get(port, path, headers=None, method="GET"):
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    c.request(method, path, headers=headers or {})
    r = c.getresponse()
    data = r.read()
    c.close()
    return r, data


def test_if_match_and_if_unmodified_since(start, site):
    s = start(site)
    r, _ = get(s.port, "/hello.txt")
    etag, modified = r.getheader("etag"), r.getheader("last-modified")
    old = "Sat, 01 Jan 2000 00:00:00 GMT"
    for method in ("GET", "HEAD"):
        for headers, status in [
            ({"If-Match": '"nope"'}, 412),
            ({"If-Match": etag}, 200),
            ({"If-Match": '"nope"', "Range": "bytes=0-4"}, 412),
            ({"If-Match": etag, "Range": "bytes=0-4"}, 206),
            ({"If-Unmodified-Since": old}, 412),
            ({"If-Unmodified-Since": old, "Range": "bytes=0-4"}, 412),
            ({"If-Unmodified-Since": modified}, 200),
        ]:
            r, body = get(s.port, "/hello.txt", headers, method)
            assert r.status == status, (method, headers)
            if status == 412:
                assert body == b""
    # The big file is sent from disk; the same rules hold.
    r, _ = get(s.port, "/big.bin", {"If-Match": '"nope"'})
    assert r.status == 412


def test_trailing_slash_on_a_file_is_404(start, site):
    s = start(site)
    assert get(s.port, "/hello.txt/")[0].status == 404
    assert get(s.port, "/big.bin/")[0].status == 404
    r, body = get(s.port, "/sub/")
    assert r.status == 200 and body == b"<p>sub</p>"
    assert get(s.port, "/hello.txt")[0].status == 200
