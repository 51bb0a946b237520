# A JSON-heavy request/response transform, as an API gateway does it:
# request bodies are parsed with json.loads, validated, routed to handlers
# that reshape nested records, and answered with json.dumps.
import json


def make_requests(n):
    reqs = []
    x = 12345
    for i in range(n):
        x = (x * 1103515245 + 12345) & 0x7FFFFFFF
        kind = ("create_order", "search", "update_profile", "bad")[x % 4]
        if kind == "create_order":
            body = {"user": {"id": x % 997, "name": "user%d" % (x % 97)},
                    "items": [{"sku": "S%04d" % ((x >> k) % 5000), "qty": (x >> k) % 9,
                               "price": ((x >> k) % 2000) / 100.0} for k in range(x % 6 + 1)],
                    "coupon": None if x % 3 else "SAVE10"}
        elif kind == "search":
            body = {"q": "word%d item" % (x % 50), "filters": {"min": x % 10, "max": x % 10 + 50,
                    "tags": ["t%d" % (x % 7), "t%d" % (x % 11)]}, "page": x % 5}
        elif kind == "update_profile":
            body = {"id": x % 997, "changes": {"email": "u%d@example.org" % (x % 997),
                    "bio": "line one\nline \u00e9 two \"quoted\"", "age": 18 + x % 60}}
        else:
            body = {"nothing": True}
        reqs.append(json.dumps({"id": i, "route": kind, "body": body}))
    return reqs


class BadRequest(Exception):
    pass


def create_order(body):
    items = body["items"]
    subtotal = 0.0
    lines = []
    for it in items:
        if it["qty"] <= 0:
            raise BadRequest("qty")
        total = round(it["qty"] * it["price"], 2)
        subtotal += total
        lines.append({"sku": it["sku"], "total": total})
    discount = round(subtotal * 0.1, 2) if body.get("coupon") == "SAVE10" else 0.0
    return {"user": body["user"]["id"], "lines": lines,
            "subtotal": round(subtotal, 2), "discount": discount,
            "due": round(subtotal - discount, 2)}


CATALOG = [{"name": "word%d item" % i, "score": (i * 37) % 60, "tags": ["t%d" % (i % 7), "t%d" % (i % 11)]}
           for i in range(120)]


def search(body):
    f = body["filters"]
    hits = [c for c in CATALOG
            if body["q"].split()[0] in c["name"] and f["min"] <= c["score"] <= f["max"]
            and any(t in c["tags"] for t in f["tags"])]
    page = body.get("page", 0)
    return {"count": len(hits), "page": page, "results": [h["name"] for h in hits[page * 3:page * 3 + 3]]}


PROFILES = {}


def update_profile(body):
    pid = body["id"]
    prof = PROFILES.setdefault(pid, {"id": pid, "version": 0})
    for k, v in sorted(body["changes"].items()):
        if k == "age" and not (0 < v < 150):
            raise BadRequest("age")
        prof[k] = v
    prof["version"] += 1
    return prof


ROUTES = {"create_order": create_order, "search": search, "update_profile": update_profile}


def handle(raw):
    req = json.loads(raw)
    try:
        handler = ROUTES[req["route"]]
        result = handler(req["body"])
        resp = {"id": req["id"], "status": 200, "data": result}
    except KeyError as e:
        resp = {"id": req["id"], "status": 400, "error": "missing %s" % e.args[0]}
    except BadRequest as e:
        resp = {"id": req["id"], "status": 422, "error": str(e)}
    return json.dumps(resp, sort_keys=True, separators=(",", ":"))


def main():
    reqs = make_requests(6000)
    sizes = 0
    status = {}
    sig = 0
    for rnd in range(3):
        for raw in reqs:
            out = handle(raw)
            sizes += len(out)
            back = json.loads(out)
            status[back["status"]] = status.get(back["status"], 0) + 1
            sig = (sig * 33 + len(out)) % 1000000007
    print(sizes, sorted(status.items()), sig)
    print(handle(reqs[0]))
    print(handle(reqs[3]))
    print(json.dumps(PROFILES[min(PROFILES)], ensure_ascii=False))


main()
