# A cooperative task scheduler: task objects with priorities, packets on
# queues, a device and worker tasks, as in an operating-system simulation.
class Packet:
    def __init__(self, link, ident, kind):
        self.link = link
        self.ident = ident
        self.kind = kind
        self.datum = 0
        self.data = [0] * 4


class Task:
    def __init__(self, sched, ident, priority):
        self.sched = sched
        self.ident = ident
        self.priority = priority
        self.queue = []
        self.waiting = False
        self.runs = 0

    def deliver(self, packet):
        self.queue.append(packet)
        self.waiting = False

    def step(self):
        raise NotImplementedError


class Idle(Task):
    def __init__(self, sched, ident, count):
        super().__init__(sched, ident, 0)
        self.control = 1
        self.count = count

    def step(self):
        self.count -= 1
        if self.count == 0:
            self.sched.stop = True
            return
        if self.control & 1:
            self.control = (self.control >> 1) ^ 0xD008
            self.sched.wake("worker")
        else:
            self.control >>= 1
            self.sched.wake("devA" if self.count % 4 < 2 else "devB")


class Worker(Task):
    def __init__(self, sched, ident, priority):
        super().__init__(sched, ident, priority)
        self.dest = "handlerA"
        self.letter = 0

    def step(self):
        self.waiting = True
        if not self.queue:
            return
        p = self.queue.pop(0)
        self.dest = "handlerB" if self.dest == "handlerA" else "handlerA"
        p.ident = self.dest
        p.datum = 0
        for i in range(4):
            self.letter = self.letter % 26 + 1
            p.data[i] = self.letter
        self.sched.send(p)


class Handler(Task):
    def __init__(self, sched, ident, priority, device):
        super().__init__(sched, ident, priority)
        self.device = device
        self.work = []

    def step(self):
        while self.queue:
            self.work.append(self.queue.pop())
        if not self.work:
            self.waiting = True
            return
        p = self.work[-1]
        if p.datum < 4:
            self.sched.devices[self.device].append(p.data[p.datum])
            p.datum += 1
            self.waiting = True
        else:
            self.work.pop()
            p.ident = "worker"
            self.sched.send(p)


class Device(Task):
    def step(self):
        pending = self.sched.devices[self.ident]
        if pending:
            self.sched.chars += pending.pop(0)
            self.sched.wake("handlerA" if self.ident == "devA" else "handlerB")
        self.waiting = True


class Scheduler:
    def __init__(self, count):
        self.tasks = {}
        self.stop = False
        self.chars = 0
        self.sent = 0
        self.devices = {"devA": [], "devB": []}
        for t in (Idle(self, "idle", count), Worker(self, "worker", 1000),
                  Handler(self, "handlerA", 2000, "devA"), Handler(self, "handlerB", 3000, "devB"),
                  Device(self, "devA", 4000), Device(self, "devB", 5000)):
            self.tasks[t.ident] = t
        self.order = sorted(self.tasks.values(), key=lambda t: -t.priority)
        for i in range(2):
            self.tasks["worker"].deliver(Packet(None, "worker", i))

    def wake(self, ident):
        self.tasks[ident].waiting = False

    def send(self, packet):
        self.sent += 1
        self.tasks[packet.ident].deliver(packet)

    def run(self):
        while not self.stop:
            for t in self.order:
                if not t.waiting:
                    t.runs += 1
                    t.step()
                    break


def main():
    s = Scheduler(500000)
    s.run()
    print(s.sent, s.chars, sorted((t.ident, t.runs) for t in s.order))


main()
