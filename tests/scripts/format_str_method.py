# str.format and str.format_map: numbering, keywords, accessors,
# conversions, specs and the errors they share with CPython.
import sys

def attempt(f):
    try:
        return repr(f())
    except ValueError as e:
        return f"ValueError: {e}"
    except TypeError as e:
        return f"TypeError: {e}"
    except IndexError as e:
        return f"IndexError: {e}"
    except KeyError as e:
        return f"KeyError: {e}"

try:
    raise ValueError("boom", 2)
except ValueError as e:
    exc = e

cases = (
    ("{}-{}", (1, 2), {}),
    ("{1}{0}", (1, 2), {}),
    ("{0}{1}{0}", ("a", "b"), {}),
    ("{}", ("only",), {}),
    ("no fields", (1, 2), {}),
    ("", (), {}),
    ("{{}}", (), {}),
    ("{{{0}}}", (7,), {}),
    ("}}{{", (), {}),
    ("é{}ü→{}", (1, "日本"), {}),
    ("{x}-{y}", (), {"x": 1, "y": [2]}),
    ("{x}{0}{x}", ("p",), {"x": "k"}),
    ("{a1}{_b}", (), {"a1": 1, "_b": 2}),
    ("{x}", (1, 2), {}),
    ("{-1}", (1,), {}),
    ("{0[1]}", ([10, 20, 30],), {}),
    ("{0[1][0]}", ([1, ["in", "x"]],), {}),
    ("{0[a]}", ({"a": "A"},), {}),
    ("{0[a][2]}", ({"a": "xyz"},), {}),
    ("{d[k]}", (), {"d": {"k": 5}}),
    ("{0[5]}", ([1, 2],), {}),
    ("{0[x]}", ([1, 2],), {}),
    ("{0[missing]}", ({"a": 1},), {}),
    ("{0[0]}", (5,), {}),
    ("{0.__name__}", (sys,), {}),
    ("{0.args}", (exc,), {}),
    ("{0.args[0]}", (exc,), {}),
    ("{e.args[1]:>4}", (), {"e": exc}),
    ("{0!r}", ("ab",), {}),
    ("{0!s}", ("ab",), {}),
    ("{0!a}", ("é",), {}),
    ("{0!a}", ("☃\U0001f600",), {}),
    ("{!r:^10}", ("ab",), {}),
    ("{0!r:>8}", ([1],), {}),
    ("{0!s:.2}", ([1, 2],), {}),
    ("{0:}", (3,), {}),
    ("{:5}|{:<5}|{:^5}", (1, 2, 3), {}),
    ("{0:>{w}}", (5,), {"w": 6}),
    ("{0:{fill}^{w}.{p}f}", (3.14159,), {"fill": "*", "w": 11, "p": 2}),
    ("{0:{1}}", (255, "#x"), {}),
    ("{:d}", ("x",), {}),
    ("{:x}", (1.5,), {}),
    ("{:.}", (1.5,), {}),
    ("{", (), {}),
    ("x}", (), {}),
    ("a{}b}", (1,), {}),
    ("}{", (), {}),
    ("{0}{", (1,), {}),
)

for tmpl, args, kwargs in cases:
    print(f"{tmpl!r:>26} {attempt(lambda: tmpl.format(*args, **kwargs))}")

maps = (
    ("{a}-{b}", {"a": 1, "b": 2}),
    ("{a!r:>5}", {"a": "x"}),
    ("{a[0]}", {"a": (9, 8)}),
    ("{c}", {"a": 1}),
    ("plain", {}),
)
for tmpl, m in maps:
    print(f"{tmpl!r:>26} {attempt(lambda: tmpl.format_map(m))}")

