# An object-graph simulation with many small classes: cells on a grid hold
# plants, herbivores and predators; animals move, eat, breed and die, each
# kind with its own small class and methods, linked to their cells.
class Rng:
    def __init__(self, seed):
        self.state = seed

    def next(self, n):
        self.state = (self.state * 1103515245 + 12345) & 0x7FFFFFFF
        return self.state % n


class Cell:
    def __init__(self, x, y):
        self.x = x
        self.y = y
        self.plant = None
        self.animals = []
        self.neighbours = []


class Plant:
    def __init__(self, cell):
        self.cell = cell
        self.size = 1

    def grow(self):
        if self.size < 5:
            self.size += 1


class Animal:
    energy_cost = 1
    breed_at = 20

    def __init__(self, world, cell, energy):
        self.world = world
        self.cell = cell
        self.energy = energy
        self.age = 0
        cell.animals.append(self)

    def move(self, rng):
        nb = self.cell.neighbours
        target = nb[rng.next(len(nb))]
        self.cell.animals.remove(self)
        target.animals.append(self)
        self.cell = target

    def tick(self, rng):
        self.age += 1
        self.energy -= self.energy_cost
        self.move(rng)
        self.eat()
        if self.energy >= self.breed_at:
            self.energy //= 2
            self.world.born.append(self.child(self.energy))
        return self.energy > 0 and self.age < self.lifespan

    def die(self):
        self.cell.animals.remove(self)


class Herbivore(Animal):
    lifespan = 40

    def eat(self):
        p = self.cell.plant
        if p is not None:
            self.energy += p.size * 2
            self.cell.plant = None
            self.world.plants.remove(p)

    def child(self, energy):
        return Herbivore(self.world, self.cell, energy)


class Predator(Animal):
    lifespan = 60
    energy_cost = 2
    breed_at = 40

    def eat(self):
        for other in self.cell.animals:
            if type(other) is Herbivore and other.energy > 0:
                self.energy += other.energy + 3
                other.energy = 0
                break

    def child(self, energy):
        return Predator(self.world, self.cell, energy)


class World:
    def __init__(self, w, h, seed):
        self.rng = Rng(seed)
        self.cells = [[Cell(x, y) for x in range(w)] for y in range(h)]
        for y in range(h):
            for x in range(w):
                c = self.cells[y][x]
                for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1)):
                    c.neighbours.append(self.cells[(y + dy) % h][(x + dx) % w])
        self.flat = [c for row in self.cells for c in row]
        self.plants = set()
        self.animals = []
        self.born = []
        for i in range(400):
            self.animals.append(Herbivore(self, self.flat[self.rng.next(len(self.flat))], 10))
        for i in range(40):
            self.animals.append(Predator(self, self.flat[self.rng.next(len(self.flat))], 20))

    def step(self):
        rng = self.rng
        for _ in range(90):
            c = self.flat[rng.next(len(self.flat))]
            if c.plant is None:
                c.plant = Plant(c)
                self.plants.add(c.plant)
        for p in self.plants:
            p.grow()
        alive = []
        for a in self.animals:
            if a.energy > 0 and a.tick(rng):
                alive.append(a)
            else:
                a.die()
        alive.extend(self.born)
        self.born = []
        self.animals = alive
        h = sum(1 for a in alive if type(a) is Herbivore)
        if h < 40:
            for i in range(20):
                alive.append(Herbivore(self, self.flat[rng.next(len(self.flat))], 10))
        if len(alive) - h < 3:
            for i in range(3):
                alive.append(Predator(self, self.flat[rng.next(len(self.flat))], 20))

    def census(self):
        h = sum(1 for a in self.animals if type(a) is Herbivore)
        return h, len(self.animals) - h, len(self.plants)


def main():
    w = World(60, 40, 42)
    sig = 0
    for t in range(500):
        w.step()
        h, p, g = w.census()
        sig = (sig * 1000003 + h * 10007 + p * 101 + g) % 1000000007
        if t % 50 == 0:
            print(t, h, p, g)
    print(sig)


main()
