# Records: dataclasses, status constants, grouping and aggregation into a formatted
# report, with dict and list work typical of business scripts.
from dataclasses import dataclass, field


class Status:
    OPEN = "open"
    PAID = "paid"
    VOID = "void"


@dataclass
class Line:
    sku: str
    qty: int
    price: float

    @property
    def total(self):
        return self.qty * self.price


@dataclass
class Invoice:
    number: int
    customer: str
    status: Status
    lines: list = field(default_factory=list)

    def amount(self):
        return sum(l.total for l in self.lines)


def make(n):
    customers = ["acme", "globex", "initech", "umbrella", "hooli", "stark"]
    statuses = [Status.OPEN, Status.PAID, Status.PAID, Status.VOID]
    out = []
    for i in range(n):
        inv = Invoice(1000 + i, customers[i % len(customers)], statuses[i % len(statuses)])
        for j in range(i % 5 + 1):
            inv.lines.append(Line(f"P{(i + j) % 40:03d}", (i * j) % 7 + 1, round(2.5 + (i + 3 * j) % 20 * 1.25, 2)))
        out.append(inv)
    return out


def report(invoices):
    by_customer = {}
    by_status = {s: 0 for s in (Status.OPEN, Status.PAID, Status.VOID)}
    skus = {}
    for inv in invoices:
        by_status[inv.status] += 1
        if inv.status is Status.VOID:
            continue
        agg = by_customer.setdefault(inv.customer, {"count": 0, "amount": 0.0})
        agg["count"] += 1
        agg["amount"] += inv.amount()
        for l in inv.lines:
            skus[l.sku] = skus.get(l.sku, 0) + l.qty
    rows = [f"{'customer':<10} {'n':>4} {'amount':>10}"]
    for name, agg in sorted(by_customer.items(), key=lambda kv: -kv[1]["amount"]):
        rows.append(f"{name:<10} {agg['count']:>4} {agg['amount']:>10.2f}")
    top = sorted(skus.items(), key=lambda kv: (-kv[1], kv[0]))[:5]
    rows.append("top: " + ", ".join(f"{k}x{v}" for k, v in top))
    rows.append(" ".join(f"{s}={n}" for s, n in by_status.items()))
    return "\n".join(rows)


def main():
    invoices = make(4000)
    for _ in range(3):
        text = report(invoices)
    print(text)
    paid = [inv for inv in invoices if inv.status == Status.PAID and inv.amount() > 100]
    print(len(paid), paid[0].number, repr(paid[0].lines[0])[:40], Status.VOID.upper())
    print(invoices[5] == Invoice(invoices[5].number, invoices[5].customer, invoices[5].status, list(invoices[5].lines)))


main()
