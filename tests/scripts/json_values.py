# json where this runtime and CPython agree: the values loads builds and the
# text dumps writes under the standard keywords, including every combination
# of indent, separators, sort_keys and ensure_ascii over one document.
import json

texts = [
    '0', '-0', '-12', '3.5', '-0.25', '1e3', '1E-2', '2.5e+2', '9223372036854775807', '-9223372036854775808',
    '1e400', '-1e400', '1e-400', '"x"', '""', '"a\\"b\\\\c\\/d"', '"\\b\\f\\n\\r\\t"', '"\\u00e9\\u4e2d"',
    '"\\ud83d\\ude00"', '"\\uD83D\\uDE00x"', '"é中😀"', 'true', 'false', 'null', '[]', '{}', ' [ 1 , [ 2 , [ ] ] ] ',
    '{"a": {"b": [true, false, null]}}', '{"k": 1, "k": 2, "j": 3}', '{"": 0}', '\t\n\r 5 \r\n\t',
    '[1.0, 0.1, 1e16, 1.5e-7, 123456789.125]', '{"x": "y", "y": "x", "x": "z"}',
]
for t in texts:
    v = json.loads(t)
    print(repr(t), type(v).__name__, repr(v))
print(json.loads(b'{"b": [1, 2]}'), json.loads(bytearray(b'"\xc3\xa9"')))
print(list(json.loads('{"k": 1, "a": 2, "k": 3}').items()))

doc = {"name": "Zoë", "tags": ["a", "b\n", "€", "😀"], "n": 1, "f": -2.5, "ok": True, "none": None,
       "nested": {"z": [], "y": {}, "x": [1, [2, [3]]]}, "A": "\x01\x1f\x7f", 10: "ten", 2.5: "f", False: 0, None: 1}
for indent in (None, 0, 2):
    for seps in (None, (",", ":"), (" , ", " : ")):
        for sort_keys in (False, True):
            for ensure_ascii in (True, False):
                kw = {"sort_keys": sort_keys, "ensure_ascii": ensure_ascii}
                if indent is not None:
                    kw["indent"] = indent
                if seps is not None:
                    kw["separators"] = seps
                if sort_keys:
                    d = {str(k) if not isinstance(k, str) else k: v for k, v in doc.items()}
                else:
                    d = doc
                print(sorted(kw.items()))
                print(json.dumps(d, **kw))

for v in [1, -1, 2**62, -9223372036854775807 - 1, 9223372036854775807, 0.0, -0.0, 1e16, 1e-5, 0.1, 1 / 3, "", "é", "\u2028",
          [], {}, [[]], [{}], (1, 2), ((),), [1, (2, [3])], float("nan"), float("inf"), -float("inf"),
          {"a": float("nan")}, {1: 2, None: 3, False: 4, True: 5}, {1.5: 1}]:
    print(json.dumps(v), json.dumps(v, indent=1))
print(json.dumps([1, 2], separators=(',', ':')), json.dumps({"a": 1}, separators=[";", "="]))
print(json.dumps({1, 2}, default=list), json.dumps([{1}], default=sorted, indent=1))
print(json.dumps({"b": 1, "a": [1, 2]}, indent=2, sort_keys=True))
print(json.dumps('é'), json.dumps('é', ensure_ascii=False), json.dumps('\x7f'), json.dumps('😀'))
print(json.dumps([1], indent=True), json.dumps([1], indent=False), json.dumps([1], indent=-3))

for bad in [{(1, 2): 3}, {1, 2}, b"x", object, [1, {2}]]:
    try:
        json.dumps(bad)
    except TypeError as e:
        print("TypeError:", e)
a = [1]
a.append(a)
d = {}
d["self"] = [d]
for v in (a, d):
    try:
        json.dumps(v)
    except ValueError as e:
        print("ValueError:", e)
shared = [1]
print(json.dumps([shared, shared, {"s": shared}]))
print(issubclass(json.JSONDecodeError, ValueError), json.JSONDecodeError.__name__)
try:
    json.loads(5)
except TypeError as e:
    print("TypeError:", e)
