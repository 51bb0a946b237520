# A general constraint solver: variables with set domains, binary
# constraints as functions, AC-3 arc consistency, then backtracking with
# minimum-remaining-values and forward checking. Solves graph colourings,
# a cryptarithm and a small scheduling problem.
class Problem:
    def __init__(self):
        self.domains = {}
        self.arcs = {}

    def var(self, name, values):
        self.domains[name] = set(values)
        self.arcs.setdefault(name, [])

    def constrain(self, a, b, fn):
        self.arcs[a].append((b, fn))
        self.arcs[b].append((a, lambda y, x, fn=fn: fn(x, y)))


def revise(domains, x, y, fn):
    removed = False
    dy = domains[y]
    for vx in list(domains[x]):
        for vy in dy:
            if fn(vx, vy):
                break
        else:
            domains[x].discard(vx)
            removed = True
    return removed


def ac3(problem, domains):
    queue = [(x, y, fn) for x in problem.arcs for y, fn in problem.arcs[x]]
    while queue:
        x, y, fn = queue.pop()
        if revise(domains, x, y, fn):
            if not domains[x]:
                return False
            for z, g in problem.arcs[x]:
                if z != y:
                    for w, h in problem.arcs[z]:
                        if w == x:
                            queue.append((z, x, h))
    return True


class Stats:
    nodes = 0


def solve(problem, domains, assignment, stats):
    if len(assignment) == len(domains):
        return dict(assignment)
    stats.nodes += 1
    var = min((v for v in domains if v not in assignment), key=lambda v: (len(domains[v]), v))
    for value in sorted(domains[var]):
        pruned = []
        ok = True
        for other, fn in problem.arcs[var]:
            if other in assignment:
                if not fn(value, assignment[other]):
                    ok = False
                    break
                continue
            d = domains[other]
            bad = [w for w in d if not fn(value, w)]
            for w in bad:
                d.discard(w)
                pruned.append((other, w))
            if not d:
                ok = False
                break
        if ok:
            assignment[var] = value
            saved = domains[var]
            domains[var] = {value}
            result = solve(problem, domains, assignment, stats)
            if result is not None:
                return result
            domains[var] = saved
            del assignment[var]
        for other, w in pruned:
            domains[other].add(w)
    return None


def colouring(n, colours, seed):
    p = Problem()
    for i in range(n):
        p.var(i, range(colours))
    x = seed
    edges = set()
    for i in range(n):
        for _ in range(3):
            x = (x * 1103515245 + 12345) & 0x7FFFFFFF
            j = x % n
            if j != i and (j, i) not in edges:
                edges.add((i, j))
                p.constrain(i, j, lambda a, b: a != b)
    return p


def cryptarithm():
    # SEND + MORE = MONEY with carries as variables
    p = Problem()
    for ch in "SENDMORY":
        p.var(ch, range(10))
    p.domains["S"].discard(0)
    p.domains["M"].discard(0)
    letters = "SENDMORY"
    for i in range(len(letters)):
        for j in range(i + 1, len(letters)):
            p.constrain(letters[i], letters[j], lambda a, b: a != b)
    for c in ("c1", "c2", "c3", "c4"):
        p.var(c, (0, 1))
    # columns, as pair constraints on packed helper variables
    cols = [("D", "E", "Y", None, "c1"), ("N", "R", "E", "c1", "c2"),
            ("E", "O", "N", "c2", "c3"), ("S", "M", "O", "c3", "c4")]
    for k, (a, b, r, cin, cout) in enumerate(cols):
        name = "col%d" % k
        vals = []
        for va in range(10):
            for vb in range(10):
                for ci in ((0,) if cin is None else (0, 1)):
                    s = va + vb + ci
                    vals.append((va, vb, s % 10, ci, s // 10))
        p.var(name, vals)
        p.constrain(name, a, lambda t, v: t[0] == v)
        p.constrain(name, b, lambda t, v: t[1] == v)
        p.constrain(name, r, lambda t, v: t[2] == v)
        if cin is not None:
            p.constrain(name, cin, lambda t, v: t[3] == v)
        p.constrain(name, cout, lambda t, v: t[4] == v)
    p.constrain("c4", "M", lambda c, m: c == m)
    return p


def schedule(tasks, slots):
    p = Problem()
    for t in range(tasks):
        p.var("t%d" % t, range(slots))
    for t in range(tasks):
        for u in range(t + 1, tasks):
            if (t * 7 + u * 3) % 5 == 0:
                p.constrain("t%d" % t, "t%d" % u, lambda a, b: a < b)
            elif (t + u) % 3 == 0:
                p.constrain("t%d" % t, "t%d" % u, lambda a, b: abs(a - b) > 1)
    return p


def run(p):
    domains = {k: set(v) for k, v in p.domains.items()}
    stats = Stats()
    if not ac3(p, domains):
        return None, stats.nodes
    return solve(p, domains, {}, stats), stats.nodes


def main():
    total_nodes = 0
    for seed in range(36):
        sol, nodes = run(colouring(90, 4, seed))
        total_nodes += nodes
        print(seed, None if sol is None else sum(v * (k + 1) for k, v in sol.items()), nodes)
    sol, nodes = run(cryptarithm())
    print("".join(str(sol[c]) for c in "SENDMORY"), nodes)
    sol, nodes = run(schedule(20, 14))
    print(None if sol is None else sorted(sol.items())[:6], nodes)
    print(total_nodes)


main()
