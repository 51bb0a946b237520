# An account ledger simulation: classes with properties, float balances,
# interest and fees, transfers recorded as tuples, and a monthly report.
class InsufficientFunds(Exception):
    pass


class Account:
    fee = 1.5

    def __init__(self, owner, balance):
        self.owner = owner
        self._balance = float(balance)
        self.history = []

    @property
    def balance(self):
        return self._balance

    def deposit(self, amount):
        self._balance += amount
        self.history.append(("dep", amount))

    def withdraw(self, amount):
        if amount + self.fee > self._balance:
            raise InsufficientFunds(self.owner)
        self._balance -= amount + self.fee
        self.history.append(("wd", amount))


class Savings(Account):
    fee = 0.5

    def __init__(self, owner, balance, rate):
        super().__init__(owner, balance)
        self.rate = rate

    def accrue(self):
        self._balance *= 1.0 + self.rate / 12.0


class Bank:
    def __init__(self, n):
        self.accounts = []
        for i in range(n):
            if i % 3 == 0:
                self.accounts.append(Savings("s%d" % i, 1000 + i * 3, 0.02 + (i % 5) / 100.0))
            else:
                self.accounts.append(Account("c%d" % i, 500 + i * 7))
        self.failed = 0
        self.ledger = []

    def transfer(self, src, dst, amount):
        try:
            src.withdraw(amount)
        except InsufficientFunds:
            self.failed += 1
            return False
        dst.deposit(amount)
        self.ledger.append((src.owner, dst.owner, amount))
        return True

    def month(self, seed):
        n = len(self.accounts)
        for k in range(n * 4):
            seed = (seed * 1103515245 + 12345) % 2147483648
            a = self.accounts[seed % n]
            b = self.accounts[(seed >> 7) % n]
            self.transfer(a, b, (seed % 40000) / 100.0)
        for acc in self.accounts:
            if isinstance(acc, Savings):
                acc.accrue()
        return seed


def main():
    bank = Bank(300)
    seed = 1
    report = []
    for m in range(100):
        seed = bank.month(seed)
        total = sum(a.balance for a in bank.accounts)
        report.append("%d:%.2f" % (m, total))
    richest = max(bank.accounts, key=lambda a: a.balance)
    moved = sum(amount for _, _, amount in bank.ledger)
    print(report[-3:], bank.failed, len(bank.ledger))
    print(richest.owner, "%.2f" % richest.balance, "%.2f" % moved)
    print(sum(len(a.history) for a in bank.accounts))


main()
