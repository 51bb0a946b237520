# Shortest paths on a generated road grid with a hand-written binary heap,
# and breadth-first search with a deque-like list of frontier cells.
class Heap:
    def __init__(self):
        self.items = []

    def push(self, item):
        a = self.items
        a.append(item)
        i = len(a) - 1
        while i > 0:
            parent = (i - 1) // 2
            if a[parent] <= a[i]:
                break
            a[parent], a[i] = a[i], a[parent]
            i = parent

    def pop(self):
        a = self.items
        last = a.pop()
        if not a:
            return last
        top = a[0]
        a[0] = last
        n = len(a)
        i = 0
        while True:
            l = 2 * i + 1
            if l >= n:
                break
            r = l + 1
            c = r if r < n and a[r] < a[l] else l
            if a[i] <= a[c]:
                break
            a[i], a[c] = a[c], a[i]
            i = c
        return top

    def __len__(self):
        return len(self.items)


def make_graph(w, h):
    graph = {}
    for y in range(h):
        for x in range(w):
            edges = []
            for dx, dy in ((1, 0), (0, 1), (-1, 0), (0, -1)):
                nx, ny = x + dx, y + dy
                if 0 <= nx < w and 0 <= ny < h:
                    cost = 1 + ((x * 31 + y * 17 + nx * 7 + ny * 3) % 9)
                    edges.append(((nx, ny), cost))
            graph[(x, y)] = edges
    return graph


def shortest(graph, source):
    dist = {source: 0}
    heap = Heap()
    heap.push((0, source))
    while len(heap):
        d, node = heap.pop()
        if d > dist[node]:
            continue
        for nxt, cost in graph[node]:
            nd = d + cost
            if nd < dist.get(nxt, 1 << 60):
                dist[nxt] = nd
                heap.push((nd, nxt))
    return dist


def bfs(graph, source):
    seen = {source: 0}
    frontier = [source]
    while frontier:
        nxt = []
        for node in frontier:
            for other, _ in graph[node]:
                if other not in seen:
                    seen[other] = seen[node] + 1
                    nxt.append(other)
        frontier = nxt
    return seen


def main():
    graph = make_graph(110, 110)
    total = 0
    for src in ((0, 0), (55, 55), (109, 0), (0, 109)):
        dist = shortest(graph, src)
        total += sum(dist.values()) + max(dist.values())
        hops = bfs(graph, src)
        total += max(hops.values())
    print(total)


main()
