# JSON-like data walking: build nested documents of dicts and lists, walk
# them recursively to count, flatten paths, transform, and round-trip with json.
import json


def build(depth, seed):
    if depth == 0:
        kind = seed % 4
        if kind == 0:
            return seed % 1000
        if kind == 1:
            return "s%d" % (seed % 97)
        if kind == 2:
            return (seed % 100) / 8.0
        return seed % 3 == 0
    if seed % 2:
        return [build(depth - 1, (seed * 31 + i) % 10007) for i in range(4)]
    return {"f%d" % i: build(depth - 1, (seed * 17 + i * 7) % 10007) for i in range(4)}


def count(node, stats):
    if isinstance(node, dict):
        stats["dict"] = stats.get("dict", 0) + 1
        for v in node.values():
            count(v, stats)
    elif isinstance(node, list):
        stats["list"] = stats.get("list", 0) + 1
        for v in node:
            count(v, stats)
    else:
        name = type(node).__name__
        stats[name] = stats.get(name, 0) + 1


def flatten(node, prefix, out):
    if isinstance(node, dict):
        for k, v in node.items():
            flatten(v, prefix + "." + k, out)
    elif isinstance(node, list):
        for i, v in enumerate(node):
            flatten(v, prefix + "[" + str(i) + "]", out)
    else:
        out[prefix] = node


def transform(node):
    if isinstance(node, dict):
        return {k.upper(): transform(v) for k, v in node.items() if not k.endswith("3")}
    if isinstance(node, list):
        return [transform(v) for v in reversed(node)]
    if isinstance(node, bool):
        return not node
    if isinstance(node, int):
        return node * 2
    return node


def main():
    total = 0
    for seed in range(1, 9):
        doc = build(7, seed)
        stats = {}
        count(doc, stats)
        flat = {}
        flatten(doc, "$", flat)
        t = transform(doc)
        text = json.dumps(t, sort_keys=True)
        back = json.loads(text)
        total += len(flat) + len(text) + sum(stats.values())
        total += (back == t)
        print(seed, sorted(stats.items()), len(flat), max(flat) if flat else "")
    print(total)


main()
