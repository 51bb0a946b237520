# json: encoding and decoding nested records, indentation, sorted keys,
# escapes, and walking the decoded trees.
import json


def make_order(i):
    return {
        "id": i,
        "customer": {"name": f"Customer {i}", "email": f"c{i}@example.com", "vip": i % 10 == 0},
        "items": [{"sku": f"SKU-{(i * j) % 997:04d}", "qty": j + 1, "price": round(1.5 * j + i % 7, 2)}
                  for j in range(i % 6 + 1)],
        "notes": None if i % 3 else "leave at door \u2014 \"back\"\n",
        "tags": ["new", "gift"][: i % 3],
    }


def total(order):
    return sum(it["qty"] * it["price"] for it in order["items"])


def walk(node, depth=0):
    if isinstance(node, dict):
        return max([walk(v, depth + 1) for v in node.values()] + [depth])
    if isinstance(node, list):
        return max([walk(v, depth + 1) for v in node] + [depth])
    return depth


def main():
    orders = [make_order(i) for i in range(1500)]
    text = json.dumps(orders)
    back = json.loads(text)
    print(len(text), back == orders, round(sum(total(o) for o in back), 2))
    pretty = json.dumps(orders[:50], indent=2, sort_keys=True)
    print(len(pretty), pretty.count("\n"), walk(back))
    n = 0
    for o in orders:
        s = json.dumps(o, separators=(",", ":"))
        n += len(s)
        d = json.loads(s)
        n += d["id"] == o["id"]
    print(n)
    vip = [o["customer"]["name"] for o in back if o["customer"]["vip"]]
    print(len(vip), vip[:3])
    print(json.dumps({"a": [1, 2.5, True, None], "b": "caf\u00e9"}), json.dumps("caf\u00e9", ensure_ascii=False))
    try:
        json.loads("{bad json}")
    except ValueError as e:
        print("error", type(e).__name__)


main()
