"""Response compression with and without --compress."""
import gzip
import subprocess

import pytest


def test_without_flag_nothing_is_compressed(start, site):
    s = start(site)
    r, body = s.get("/style.css", headers={"Accept-Encoding": "gzip, br"})
    assert r.getheader("content-encoding") is None
    assert body == (site / "style.css").read_bytes()


def test_gzip_when_only_gzip_is_offered(start, site):
    s = start(site, "--compress")
    r, body = s.get("/style.css", headers={"Accept-Encoding": "gzip"})
    assert r.getheader("content-encoding") == "gzip"
    assert r.getheader("vary") == "accept-encoding"
    assert gzip.decompress(body) == (site / "style.css").read_bytes()
    assert len(body) < len((site / "style.css").read_bytes())


@pytest.mark.parametrize("name", ["data.json", "logo.png"])
def test_small_or_image_answers_stay_plain(start, site, name):
    s = start(site, "--compress")
    r, body = s.get("/" + name, headers={"Accept-Encoding": "gzip"})
    assert r.getheader("content-encoding") is None
    assert body == (site / name).read_bytes()


def test_curl_brotli_and_h2(start, site):
    s = start(site, "--compress")
    url = f"http://127.0.0.1:{s.port}/style.css"
    for extra in ([], ["--http2-prior-knowledge"]):
        p = subprocess.run(["curl", "-s", "--compressed", "-H", "Accept-Encoding: br", "-D", "-", *extra, url],
                           capture_output=True, timeout=10)
        head, _, body = p.stdout.partition(b"\r\n\r\n")
        assert b"content-encoding: br" in head
        assert body == (site / "style.css").read_bytes()


def test_ranges_are_not_compressed(start, site):
    s = start(site, "--compress")
    r, body = s.get("/style.css", headers={"Accept-Encoding": "gzip", "Range": "bytes=0-99"})
    assert r.status == 206 and r.getheader("content-encoding") is None and len(body) == 100
