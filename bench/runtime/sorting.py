# Sorting with keys: records sorted by several fields, stable multi-pass
# sorts, attrgetter-like lambdas, bisect-style insertion, and reversals.
class Employee:
    def __init__(self, name, dept, salary, age):
        self.name = name
        self.dept = dept
        self.salary = salary
        self.age = age

    def __repr__(self):
        return "Employee(%r, %r)" % (self.name, self.dept)


def make_people(n):
    depts = ["eng", "ops", "sales", "legal", "hr"]
    seed = 42
    people = []
    for i in range(n):
        seed = (seed * 1103515245 + 12345) % 2147483648
        people.append(Employee("p%05d" % (seed % 100000), depts[seed % 5], 30000 + seed % 90000, 20 + seed % 45))
    return people


def insort(a, x):
    lo, hi = 0, len(a)
    while lo < hi:
        mid = (lo + hi) // 2
        if x < a[mid]:
            hi = mid
        else:
            lo = mid + 1
    a.insert(lo, x)


def main():
    people = make_people(30000)
    check = 0
    for rnd in range(3):
        by_salary = sorted(people, key=lambda e: e.salary)
        by_dept_age = sorted(people, key=lambda e: (e.dept, -e.age, e.name))
        check += by_salary[0].salary + by_salary[-1].salary + by_dept_age[rnd].age
        names = sorted((e.name for e in people), reverse=True)
        check += len(names[0]) + int(names[100][1:])
        stable = sorted(people, key=lambda e: e.age)
        stable.sort(key=lambda e: e.dept)
        check += stable[len(stable) // 2].age
    words = [e.name[::-1] for e in people]
    words.sort(key=str.lower)
    check += len(words[0])
    a = []
    for e in people[:6000]:
        insort(a, e.salary)
    check += a[0] + a[-1] + a[len(a) // 2]
    top = sorted(people, key=lambda e: (e.salary, e.name))[-3:]
    print(check, top, [e.dept for e in by_dept_age[:3]])


main()
