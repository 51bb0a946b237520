# Record processing with dicts and strings: parse CSV-like lines, group and
# aggregate, join two tables, and format a report with f-strings.
def make_lines(n):
    items = ["bolt", "nut", "washer", "gear", "spring", "valve", "pump", "hose"]
    sites = ["north", "south", "east", "west"]
    seed = 11
    lines = ["id,item,site,qty,price"]
    for i in range(n):
        seed = (seed * 1103515245 + 12345) % 2147483648
        lines.append("%d,%s,%s,%d,%d.%02d" % (i, items[seed % 8], sites[(seed >> 4) % 4],
                                               1 + seed % 50, 1 + (seed >> 9) % 90, seed % 100))
    return "\n".join(lines)


def parse(text):
    rows = text.split("\n")
    header = rows[0].split(",")
    out = []
    for line in rows[1:]:
        rec = dict(zip(header, line.split(",")))
        rec["qty"] = int(rec["qty"])
        rec["price"] = float(rec["price"])
        out.append(rec)
    return out


def main():
    records = parse(make_lines(150000))
    by_item = {}
    for r in records:
        agg = by_item.get(r["item"])
        if agg is None:
            agg = by_item[r["item"]] = {"qty": 0, "value": 0.0, "sites": set()}
        agg["qty"] += r["qty"]
        agg["value"] += r["qty"] * r["price"]
        agg["sites"].add(r["site"])
    managers = {"north": "Ana", "south": "Bo", "east": "Cy", "west": "Di"}
    per_manager = {}
    for r in records:
        m = managers[r["site"]]
        per_manager[m] = per_manager.get(m, 0) + r["qty"]
    lines = []
    for item in sorted(by_item):
        a = by_item[item]
        lines.append(f"{item:<8}|{a['qty']:>7}|{a['value']:>12.2f}|{len(a['sites'])}")
    report = "\n".join(lines)
    print(report)
    print(sorted(per_manager.items()))
    expensive = [r["id"] for r in records if r["price"] > 89.5]
    print(len(expensive), expensive[:3])


main()
