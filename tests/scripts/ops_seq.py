# Operators on containers: concatenation, repetition, dict |, the set
# operators, the in-place forms (which change lists, dicts and sets in
# place) and the unsupported-operand errors.

def attempt(f):
    try:
        return repr(f())
    except TypeError as e:
        return f"TypeError: {e}"

print("ab" + "cd", "" + "", "é" + "日本", [1] + [2, 3], [] + [], (1,) + (2,), () + (), b"a" + b"\x00")
for n in (-2, -1, 0, 1, 2, 3, True, False):
    print(n, "ab" * n, n * "ab", [1, "x"] * n, n * (1,), b"xy" * n, "" * n, [] * n)
print("é" * 3, ("a", [1]) * 2, [[0]] * 3)
shared = [[0]] * 3
shared[0] += [1]
print(shared)

print({1: 1} | {1: 2, 3: 4}, {} | {}, {"a": 1} | {}, {} | {"b": 2})

def members(s):
    # A set's members in ascending order (CPython's display order differs).
    out = []
    i = -3
    while i < 10:
        if i in s:
            out += [i]
        i += 1
    return out

empty = {0} - {0}
print(empty, {1} & {2}, {1} ^ {1})
sets = ({1, 2}, {2, 3}, empty, {1, 2, 3, 4}, {-1, 0})
for a in sets:
    for b in sets:
        print(members(a), members(b), members(a - b), members(a & b), members(a | b), members(a ^ b))
print({"b"} & {"b", "c"}, {"a"} | {"a"}, {1} | {1.0})

# In-place operators change the object every name shares.
x = [1]
y = x
x += (2, 3)
x += ["a", "b"]
x += x
print(x, y, x is y)
x *= 2
print(y)
x *= 0
print(y, x is y)
d = {1: 1}
e = d
d |= {2: 2}
d |= {3: 3, 1: 0}
print(d, e, d is e)
s = {1}
t = s
s |= {2, 3}
s -= {3}
s &= {1, 2, 5}
s ^= {2, 7}
print(members(s), members(t), s is t)
u = (1,)
v = u
u += (2,)
print(u, v, u is v)
w = "a"
z = w
w += "b"
print(w, z)

for label, f in (
    ("1+'a'", lambda: 1 + "a"), ("{1}+{2}", lambda: {1} + {2}),
    ("{1:1}+{2:2}", lambda: {1: 1} + {2: 2}), ("{1:1}|[1]", lambda: {1: 1} | [1]),
    ("{1}|[1]", lambda: {1} | [1]), ("[1]-[1]", lambda: [1] - [1]), ("None*3", lambda: None * 3),
    ("{1}*2", lambda: {1} * 2), ("'a'/2", lambda: "a" / 2), ("[1]<<1", lambda: [1] << 1),
    ("(1,)&(1,)", lambda: (1,) & (1,)),
):
    print(label, attempt(f))

def inplace_add(a, b):
    a += b
    return a

print(attempt(lambda: inplace_add([1], 5)))
