# json where this runtime has its own answers: reader messages carry only the
# byte position ("<reason>: char <n>"), the depth limit is 200 enclosing
# containers, numbers that CPython refuses (leading zeros, "1.", "-.5") are
# read, integers stop at 64 bits, lone surrogates become U+FFFD, control
# characters in strings pass, float keys are written by str(), and the
# writer's settings and refusals follow their own rules.
# expected: written by hand (these differ from CPython on purpose)
import json

errors = [
    '', ' ', '[1, 2', '{"a" 1}', '{"a":1,}', '[1,]', '1 2', '"a\\', '"abc', '{', '[', '{"a":', '{"a"',
    '{1: 2}', '[1 2]', 'nul', 'tru', 'falsy', 'NaN', 'Infinity', '-Infinity', '+1', '.5', '-', '1e', '1e+',
    '-e5', '"\\x"', '"\\u12"', '"\\u+041"', '"\\uZZZZ"', '"\\ud800\\u12"', '"é\\q"', '"\\é"', '[1] x',
    '"é" x', '{"a": 1 "b": 2}', '[,]', '{,}', '\x0b1', '"unterminated\\"',
]
for t in errors:
    try:
        json.loads(t)
        print(repr(t), "read")
    except json.JSONDecodeError as e:
        print(repr(t), type(e).__name__, e, e.args)

def depth(v):
    n = 0
    while isinstance(v, (list, dict)) and v:
        v = v[0] if isinstance(v, list) else v["a"]
        n += 1
    return n, v

print(depth(json.loads("[" * 201 + "]" * 201)), depth(json.loads('{"a":' * 200 + "1" + "}" * 200)))
for t in ["[" * 202 + "]" * 202, "[" * 201 + "1" + "]" * 201, '{"a":' * 201 + "1" + "}" * 201]:
    try:
        json.loads(t)
    except ValueError as e:
        print(type(e).__name__, e)

for t in ['007', '-0', '1.', '-.5', '00.5e1', '9223372036854775807', '-9223372036854775808',
          '9223372036854775808', '-9223372036854775809', '18446744073709551616', '1E400', '-0.0']:
    v = json.loads(t)
    print(t, type(v).__name__, v)

for t in ['"\\ud83d\\ude00"', '"\\ud800"', '"\\udc00"', '"\\ud800\\u0041"', '"\\ud800x"', '"\\ud800\\ud800\\udc00"',
          '"\\udbff\\udfff"', '"\\ude00\\ud83d"', '"a\x01\tb\n"']:
    print(t, [hex(ord(c)) for c in json.loads(t)])
print(json.loads(b'"\xff"') == "\ufffd", json.loads(bytearray(b'["\xc3"]')) == ["\ufffd"])
try:
    json.loads(b'\xff')
except ValueError as e:
    print(e)
print(json.loads('{"a": 1, "b": 2, "a": 3}'), json.loads('{"x": {}, "x": []}'))

# The writer.
print(json.dumps({1.5: 1, float("inf"): 2, -0.0: 3}), json.dumps([1], indent=1.5), json.dumps([1], indent="xx"))
print(json.dumps([1, 2], separators=(',', ':', 'x')), json.dumps([1, 2], separators="ab"), json.dumps({"a": [1]}, indent=2, separators=("!", "?")))
for seps in [(1, ":"), (",", None)]:
    try:
        json.dumps([1], separators=seps)
    except TypeError as e:
        print("TypeError:", e)
try:
    json.dumps([1], separators=5)
except TypeError as e:
    print("TypeError:", e)
print(json.JSONDecodeError.__module__, json.__doc__, hasattr(json, "__file__"))

class Opaque:
    pass

def wrap(o):
    return [o]

for default in (wrap, lambda o: Opaque()):
    try:
        json.dumps(Opaque(), default=default)
    except RecursionError as e:
        print("RecursionError:", e)
try:
    json.dumps([Opaque()], default=lambda o: 1 / 0)
except ZeroDivisionError as e:
    print("ZeroDivisionError:", e)
deep = []
for _ in range(10000):
    deep = [deep]
try:
    json.dumps(deep)
except RecursionError as e:
    print("RecursionError:", e)

# A default that empties the list being written: the writer re-reads it.
items = [Opaque(), Opaque(), Opaque()]
def clear(o):
    items.clear()
    return "gone"
print(json.dumps(items, default=clear))
table = {"a": Opaque(), "b": 2}
def drop(o):
    table.clear()
    return [1] * 3
print(json.dumps(table, default=drop))
