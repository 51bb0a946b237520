"""Files are answered from a per-worker cache (small ones whole, large ones
from a descriptor kept open and shared by answers). A file changed, replaced
or removed on disk, or a name turned into a link out of the directory, is
noticed within a couple of seconds, and answers sent side by side from one
shared descriptor each carry the whole file."""
import concurrent.futures
import os
import time

import requests

WAIT = 6.0  # the cache trusts an entry for a second; room for a loaded machine


def wait_for(url, want):
    """Polls until the answer is `want` (a status or the body); gives the last."""
    deadline = time.monotonic() + WAIT
    while True:
        r = requests.get(url)
        got = r.status_code if isinstance(want, int) else r.content
        if got == want or time.monotonic() > deadline:
            return got
        time.sleep(0.05)


def test_cached_files_follow_the_disk(start, site):
    (site.parent / "outside.bin").write_bytes(os.urandom(50000))
    s = start(site, "--workers", "1", "--log", "none")
    for name, size in (("small.bin", 1000), ("large.bin", 100 * 1024)):
        url = f"http://127.0.0.1:{s.port}/{name}"
        path = site / name
        first = os.urandom(size)
        path.write_bytes(first)
        assert requests.get(url).content == first
        assert requests.get(url).content == first

        second = os.urandom(size + 7)
        path.write_bytes(second)  # in place: same inode
        assert wait_for(url, second) == second

        fresh = site / "fresh.tmp"
        fresh.write_bytes(first)
        fresh.rename(path)  # a new inode under the same name
        assert wait_for(url, first) == first

        # Swapped for a link out of the directory while the entry is fresh:
        # the old file until the entry ages, then nothing; never the outside.
        outside = (site.parent / "outside.bin").read_bytes()
        link = site / "link.tmp"
        link.symlink_to(site.parent / "outside.bin")
        link.rename(path)
        deadline = time.monotonic() + WAIT
        while True:
            r = requests.get(url)
            assert r.content != outside
            if r.status_code == 404 or time.monotonic() > deadline:
                break
            assert r.content == first
            time.sleep(0.05)
        assert r.status_code == 404

        path.unlink()
        path.write_bytes(second)
        assert wait_for(url, second) == second
        path.unlink()
        assert wait_for(url, 404) == 404


def test_answers_sharing_one_descriptor_are_whole(start, site):
    data = os.urandom(300 * 1024)
    (site / "shared.bin").write_bytes(data)
    s = start(site, "--workers", "1", "--log", "none")
    url = f"http://127.0.0.1:{s.port}/shared.bin"

    def fetch(i):
        with requests.Session() as session:
            for _ in range(5):
                headers = {"range": f"bytes={i * 1000}-"} if i % 2 else {}
                r = session.get(url, headers=headers)
                want = data[i * 1000:] if i % 2 else data
                if r.content != want:
                    return False
        return True

    with concurrent.futures.ThreadPoolExecutor(8) as pool:
        assert all(pool.map(fetch, range(16)))
