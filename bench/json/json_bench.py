# json.loads and json.dumps of a 1 MB document of mixed records: objects,
# arrays, ASCII and non-ASCII strings, ints and floats. Runs unchanged under
# tpy and CPython; run.py compares the lines that do not start with "time",
# so a fast wrong answer fails.
import binascii
import json
import time

ROUNDS = 7
state = 12345


def draw(n):
    global state
    state = (state * 1103515245 + 12345) % 2147483648
    return state % n


WORDS = ["alpha", "beta", "gamma", "delta", "epsilon", "zeta", "theta", "kappa", "lambda", "sigma"]
WIDE = ["café", "naïve", "Zoë", "中文", "日本語", "😀 smile", "Ελληνικά", "русский", "€100", "tab\tquote\"back\\"]


def word():
    return WORDS[draw(len(WORDS))]


def record(i):
    return {
        "id": i,
        "name": word() + "_" + str(draw(100000)),
        "title": WIDE[draw(len(WIDE))] + " " + word(),
        "score": draw(1000000) / 1000,
        "ratio": draw(1000) / 7,
        "big": draw(2147483647) * 4294967296 + draw(1000),
        "negative": -draw(100000),
        "active": draw(2) == 1,
        "missing": None,
        "tags": [word() for _ in range(draw(5))],
        "points": [[draw(100), draw(100) / 4] for _ in range(draw(4))],
        "meta": {"created": 1700000000 + draw(10000000), "owner": {"name": word(), "level": draw(10)},
                 "notes": "line one\nline two " + word()},
    }


doc = {"version": 1, "generator": "tessaran bench", "records": []}
text = ""
while len(text) < 1000000:
    for _ in range(200):
        doc["records"].append(record(len(doc["records"])))
    text = json.dumps(doc)

print("records", len(doc["records"]), "bytes", len(text.encode()))
back = json.loads(text)
print("round trip equal", back == doc)
again = json.dumps(back)
print("dumps crc32", binascii.crc32(again.encode()), len(again))
print("dumps ensure_ascii=False crc32", binascii.crc32(json.dumps(back, ensure_ascii=False).encode()))

best_loads = best_dumps = 1e9
for _ in range(ROUNDS):
    t0 = time.perf_counter()
    json.loads(text)
    t1 = time.perf_counter()
    json.dumps(back)
    t2 = time.perf_counter()
    best_loads = min(best_loads, t1 - t0)
    best_dumps = min(best_dumps, t2 - t1)
print("time loads_ms", round(best_loads * 1000, 3))
print("time dumps_ms", round(best_dumps * 1000, 3))
