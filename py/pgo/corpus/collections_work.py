# Lists, dicts, sets and tuples: building, sorting, slicing, grouping, and a
# few graph searches over adjacency dicts.
from collections import deque, defaultdict, Counter


def grid_graph(n):
    g = {}
    for r in range(n):
        for c in range(n):
            nb = []
            for dr, dc in ((0, 1), (1, 0), (0, -1), (-1, 0)):
                rr, cc = r + dr, c + dc
                if 0 <= rr < n and 0 <= cc < n and (rr * 7 + cc * 3) % 5:
                    nb.append((rr, cc))
            g[(r, c)] = nb
    return g


def bfs(g, start):
    dist = {start: 0}
    q = deque([start])
    while q:
        u = q.popleft()
        for v in g[u]:
            if v not in dist:
                dist[v] = dist[u] + 1
                q.append(v)
    return dist


def topo(deps):
    indeg = defaultdict(int)
    for k, vs in deps.items():
        indeg.setdefault(k, 0)
        for v in vs:
            indeg[v] += 1
    ready = sorted(k for k, d in indeg.items() if d == 0)
    order = []
    while ready:
        k = ready.pop()
        order.append(k)
        for v in deps.get(k, ()):
            indeg[v] -= 1
            if indeg[v] == 0:
                ready.append(v)
    return order


def main():
    g = grid_graph(60)
    d = bfs(g, (0, 0))
    print(len(d), max(d.values()))
    deps = {f"m{i}": [f"m{j}" for j in range(i + 1, min(i + 4, 400))] for i in range(400)}
    print(topo(deps)[:5])
    nums = [(i * 7919) % 10007 for i in range(30000)]
    nums.sort()
    print(nums[:3], nums[-3:], nums[len(nums) // 2])
    evens = [x for x in nums if x % 2 == 0]
    squares = {x: x * x for x in evens[:2000]}
    uniq = set(nums)
    print(len(evens), sum(squares.values()) % 1000003, len(uniq), len(uniq & set(range(0, 10007, 3))))
    stack = []
    for i in range(50000):
        stack.append(i)
        if i % 3 == 0:
            stack.pop()
    stack.insert(0, -1)
    stack.extend(range(5))
    del stack[10:20]
    print(len(stack), stack[:4], stack.index(100), stack.count(3))
    c = Counter(w for w in ("a b c a b a d e f a b " * 2000).split())
    print(c.most_common(3))
    groups = defaultdict(list)
    for i in range(20000):
        groups[i % 17].append(i)
    print(sorted((k, len(v)) for k, v in groups.items())[:4])
    pairs = list(zip(range(1000), reversed(range(1000))))
    a, b = zip(*pairs)
    print(sum(a), sum(b), pairs[::250], tuple(sorted({3, 1, 2})))
    m = [[i * j for j in range(60)] for i in range(60)]
    t = [list(row) for row in zip(*m)]
    print(sum(map(sum, t)), t[5][7] == m[7][5])
    d2 = dict.fromkeys(range(100), 0)
    for i in range(30000):
        d2[i % 100] += 1
    d2.update({200: 1})
    print(d2.pop(200), len(d2), list(d2.items())[:2], min(d2, key=d2.get))


main()
