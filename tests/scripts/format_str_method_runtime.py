# str.format where this runtime differs from CPython on purpose: automatic
# and explicit numbering mix freely, "+N" is an index and numbers beyond 64
# bits are keyword names, "[-1]" is an integer key, characters after "]"
# and unknown conversions are ignored, the two index messages carry no
# number, an unclosed field is a "Single '{'" error, format_map takes any
# mapping's pairs up front, and the receiver checks use this runtime's
# argument messages.
# expected: written by hand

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

cases = (
    ("{}{0}{}", ("a", "b"), {}),
    ("{0}{}{}", ("a", "b"), {}),
    ("{+1}", ("a", "b"), {}),
    ("{+}", ("a",), {}),
    ("{99999999999999999999}", (1,), {}),
    ("{0[-1]}", ([1, 2, 3],), {}),
    ("{0[+1]}", ([1, 2, 3],), {}),
    ("{0[2147483648]}", ({"2147483648": "str key"},), {}),
    ("{0[-2147483648]}", ([1],), {}),
    ("{0[a]x}", ({"a": 1},), {}),
    ("{0[a]x.y}", ({"a": 1},), {}),
    ("{0[]}", ({"": "empty"},), {}),
    ("{0[1}", ([1, 2],), {}),
    ("{0!x}", ("ab",), {}),
    ("{0!rr}", ("ab",), {}),
    ("{0!}", ("ab",), {}),
    ("{0!:>4}", ("ab",), {}),
    ("{2}", (1, 2), {}),
    ("{}", (), {}),
    ("{}{}{}", (1, 2), {}),
    ("{0", (1,), {}),
    ("{0:{1}", (1, 2), {}),
    ("{[}", (1,), {}),
)
for tmpl, args, kwargs in cases:
    print(f"{tmpl!r:>26} {attempt(lambda: tmpl.format(*args, **kwargs))}")

# The first error met wins: a bad field before a stray brace, and the
# stray brace before fields after it.
print(attempt(lambda: "{5}}".format(1)))
print(attempt(lambda: "}{5}".format(1)))

# format_map: positional fields are positional arguments there are none of.
print(attempt(lambda: "{0}".format_map({})))
print(attempt(lambda: "{}".format_map({"": 1})))
print(attempt(lambda: "{a}".format_map(5)))
print(attempt(lambda: "{a}".format_map([("a", 1)])))
print(attempt(lambda: "{1}".format_map({1: "int key"})))

# Receivers and arguments of the methods themselves.
print(attempt(lambda: str.format()))
print(attempt(lambda: str.format(5)))
print(attempt(lambda: str.format("{}", 5)))
print(attempt(lambda: str.format_map("{a}")))
print(attempt(lambda: str.format_map(5, {})))
