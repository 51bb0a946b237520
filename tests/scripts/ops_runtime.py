# Operators where this runtime differs from CPython on purpose: integers are
# 64-bit and every result beyond that is an OverflowError, bools combine
# into ints, float ** follows the plain IEEE rules (no OverflowError, NaN
# for a negative base) while % and // are CPython's, one unsupported-operand message for every pair, set algebra keeps
# the left member, in-place | and |= take any iterable or mapping as the
# Parts say, there is no bytes %, and repetition has a size limit.
# expected: written by hand

def attempt(f):
    try:
        return repr(f())
    except OverflowError as e:
        return f"OverflowError: {e}"
    except ZeroDivisionError as e:
        return f"ZeroDivisionError: {e}"
    except ValueError as e:
        return f"ValueError: {e}"
    except TypeError as e:
        return f"TypeError: {e}"

MAX = 9223372036854775807
MIN = -MAX - 1

for label, f in (
    ("MAX+1", lambda: MAX + 1), ("MIN-1", lambda: MIN - 1), ("MIN+MIN", lambda: MIN + MIN),
    ("MAX-MIN", lambda: MAX - MIN), ("MAX+MIN", lambda: MAX + MIN), ("MAX*2", lambda: MAX * 2),
    ("MIN*-1", lambda: MIN * -1), ("MIN*1", lambda: MIN * 1), ("MIN*0", lambda: MIN * 0),
    ("2**62*2", lambda: 2**62 * 2), ("-2**62*2", lambda: -2**62 * 2), ("3037000500**2", lambda: 3037000500 ** 2),
    ("3037000499**2", lambda: 3037000499 ** 2), ("MIN//-1", lambda: MIN // -1), ("MIN//1", lambda: MIN // 1),
    ("MIN%-1", lambda: MIN % -1), ("MIN%MAX", lambda: MIN % MAX), ("MAX%MIN", lambda: MAX % MIN),
    ("MIN/-1", lambda: MIN / -1), ("-MIN", lambda: -MIN), ("-MAX", lambda: -MAX), ("+MIN", lambda: +MIN),
    ("~MIN", lambda: ~MIN), ("~MAX", lambda: ~MAX),
    ("2**63", lambda: 2 ** 63), ("(-2)**63", lambda: (-2) ** 63), ("(-2)**64", lambda: (-2) ** 64),
    ("3**39", lambda: 3 ** 39), ("3**40", lambda: 3 ** 40), ("2**MAX", lambda: 2 ** MAX),
    ("1**MAX", lambda: 1 ** MAX), ("(-1)**MAX", lambda: (-1) ** MAX), ("0**MAX", lambda: 0 ** MAX),
    ("MIN**1", lambda: MIN ** 1), ("MIN**2", lambda: MIN ** 2), ("10**18", lambda: 10 ** 18),
    ("10**19", lambda: 10 ** 19),
    ("1<<62", lambda: 1 << 62), ("1<<63", lambda: 1 << 63), ("-1<<63", lambda: -1 << 63),
    ("-1<<62", lambda: -1 << 62), ("3<<61", lambda: 3 << 61), ("0<<100", lambda: 0 << 100),
    ("0<<MAX", lambda: 0 << MAX), ("1<<MAX", lambda: 1 << MAX), ("MAX<<1", lambda: MAX << 1),
    ("-1>>63", lambda: -1 >> 63), ("MAX>>63", lambda: MAX >> 63), ("MIN>>63", lambda: MIN >> 63),
    ("MIN>>62", lambda: MIN >> 62), ("MAX>>62", lambda: MAX >> 62), ("5>>MAX", lambda: 5 >> MAX),
    ("1<<-MAX", lambda: 1 << -MAX), ("MIN&MAX", lambda: MIN & MAX), ("MIN|MAX", lambda: MIN | MAX),
    ("MIN^-1", lambda: MIN ^ -1),
    ("True&True", lambda: True & True), ("True|False", lambda: True | False),
    ("True^True", lambda: True ^ True), ("False&False", lambda: False & False),
    ("1%0", lambda: 1 % 0), ("1.0%0.0", lambda: 1.0 % 0.0), ("1%0.0", lambda: 1 % 0.0),
    ("1.5&1", lambda: 1.5 & 1), ("1|1.5", lambda: 1 | 1.5), ("2.0>>1", lambda: 2.0 >> 1),
    ("True@1.5", lambda: True @ 1.5), ("True@True", lambda: True @ True),
    ("-4.0%2.0", lambda: -4.0 % 2.0), ("4.0%-2.0", lambda: 4.0 % -2.0), ("-0.0%5", lambda: -0.0 % 5),
    ("1//0.1", lambda: 1 // 0.1), ("-1//0.1", lambda: -1 // 0.1), ("7.0//0.5", lambda: 7.0 // 0.5),
    ("(-8.0)**(1/3)", lambda: (-8.0) ** (1 / 3)), ("(-2)**0.5", lambda: (-2) ** 0.5),
    ("1e300**2", lambda: 1e300 ** 2), ("10.0**400", lambda: 10.0 ** 400), ("(-10.0)**401", lambda: (-10.0) ** 401),
    ("MAX+1.0", lambda: MAX + 1.0), ("MIN*2.0", lambda: MIN * 2.0),
):
    print(f"{label:>14} {attempt(f)}")

# One unsupported-operand message for every pair of types.
for label, f in (
    ("[1]+(1,)", lambda: [1] + (1,)), ("'a'+1", lambda: "a" + 1), ("b'a'+'a'", lambda: b"a" + "a"),
    ("'a'*'b'", lambda: "a" * "b"), ("[1]*1.5", lambda: [1] * 1.5), ("[1]*None", lambda: [1] * None),
    ("2.0*'a'", lambda: 2.0 * "a"), ("b'%d'%5", lambda: b"%d" % 5), ("b'a'*b'a'", lambda: b"a" * b"a"),
):
    print(f"{label:>14} {attempt(f)}")

# Set algebra keeps the left operand's member; equal members of other types
# from the right are skipped.
print({1} & {True}, {True} & {1}, {1} | {True, 2.0, 2}, {1.0} ^ {1, 3}, {0} - {False})

# In-place forms: |= on a dict takes any mapping, on a set any iterable; a
# failed |= leaves the set as it was.
def inplace_or(a, b):
    a |= b
    return a

def inplace_mul(a, b):
    a *= b
    return a

def inplace_add(a, b):
    a += b
    return a

def inplace_sub(a, b):
    a -= b
    return a

print(attempt(lambda: inplace_or({1}, [2, 3, 2])), attempt(lambda: inplace_sub({1, 2}, (1,))))
print(attempt(lambda: inplace_or({1: 1}, [(3, 3)])), attempt(lambda: inplace_or({1: 2}, 5)))
print(attempt(lambda: inplace_mul([1], "x")), attempt(lambda: inplace_add((1,), [2])))
kept = {1}
print(attempt(lambda: inplace_or(kept, [2, [3]])), kept)

# Repetition beyond what this runtime holds is refused before allocating;
# the list keeps its items after a refused *=.
for label, f in (
    ("'ab'*2**62", lambda: "ab" * 2**62), ("2**61*'ab'", lambda: 2**61 * "ab"),
    ("[1]*2**62", lambda: [1] * 2**62), ("(1,2)*2**40", lambda: (1, 2) * 2**40),
    ("b'x'*2**33", lambda: b"x" * 2**33), ("'x'*MAX", lambda: "x" * MAX), ("[0]*MAX", lambda: [0] * MAX),
    ("''*MAX", lambda: "" * MAX), ("[]*MAX", lambda: [] * MAX), ("()*MAX", lambda: () * MAX),
    ("'ab'*MIN", lambda: "ab" * MIN),
):
    print(f"{label:>14} {attempt(f)}")
big = [1, 2]
print(attempt(lambda: inplace_mul(big, 2**62)), big)
