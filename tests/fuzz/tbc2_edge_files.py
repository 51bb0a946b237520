#!/usr/bin/env python3
"""Writes the hand-made TBC2 edge files of the loader's corpus
(tests/fuzz/tbc2_corpus). A file named ok_* must load; bad_* must be refused
with a message; the fuzzer's findings beside them (named by their digest) may
do either. Run it again after a change to the file format:

    tests/fuzz/tbc2_edge_files.py tests/fuzz/tbc2_corpus
"""
import os
import struct
import sys

LOAD_CONST, POP_TOP, JUMP, RETURN_VALUE = 6, 1, 31, 61
OPCODE_COUNT = 79
NONE, TRUE, FALSE, INT, FLOAT, STR, BYTES, TUPLE, CODE, ELLIPSIS = range(10)
MAX_NESTING = 200


def varint(n):
    out = bytearray()
    while True:
        b = n & 0x7F
        n >>= 7
        if n:
            out.append(b | 0x80)
        else:
            out.append(b)
            return bytes(out)


def zigzag(n):
    return varint((n << 1) ^ (n >> 63) if n < 0 else n << 1)


def const(tag, value=None):
    """One constant's bytes; strings are indexes into the string table."""
    if tag in (INT,):
        return bytes([tag]) + zigzag(value)
    if tag == FLOAT:
        return bytes([tag]) + struct.pack("<d", value)
    if tag in (STR, CODE):
        return bytes([tag]) + varint(value)
    if tag == BYTES:
        return bytes([tag]) + varint(len(value)) + value
    if tag == TUPLE:
        return bytes([tag]) + varint(len(value)) + b"".join(value)
    return bytes([tag])


def code(instructions, constants=(), nested=(), handlers=(), lines=((0, 0),), argcount=0):
    """A code object whose name, qualname and file name are string 0."""
    out = varint(0) * 3 + varint(1) + varint(argcount) + varint(0) * 3
    out += varint(len(instructions)) + b"".join(bytes([op]) + varint(arg) for op, arg in instructions)
    out += varint(len(lines)) + b"".join(varint(di) + zigzag(dl) for di, dl in lines)
    out += varint(len(handlers)) + b"".join(b"".join(varint(x) for x in h) for h in handlers)
    out += varint(0) * 4  # names, varnames, cellvars, freevars
    out += varint(0)  # cell pairs
    out += varint(len(nested)) + b"".join(nested)
    out += varint(len(constants)) + b"".join(constants)
    return out


def image(body, strings=("m",)):
    table = varint(len(strings)) + b"".join(varint(len(s)) + s for s in (t if isinstance(t, bytes) else t.encode()
                                                                          for t in strings))
    return b"TBC2" + table + body


RETURN_CONST_0 = [(LOAD_CONST, 0), (RETURN_VALUE, 0)]


def deep_tuple(levels):
    c = const(NONE)
    for _ in range(levels):
        c = const(TUPLE, [c])
    return c


def deep_code(levels):
    c = code(RETURN_CONST_0, [const(NONE)])
    for _ in range(levels):
        c = code(RETURN_CONST_0, [const(CODE, 0)], nested=[c])
    return c


def files():
    every_kind = const(TUPLE, [
        const(NONE), const(TRUE), const(FALSE), const(ELLIPSIS),
        const(INT, 0), const(INT, -1), const(INT, (1 << 63) - 1), const(INT, -(1 << 63)),
        const(FLOAT, float("nan")), const(FLOAT, float("-inf")), const(FLOAT, -0.0),
        const(STR, 1), const(STR, 2), const(BYTES, b""), const(BYTES, bytes(range(256))),
        const(TUPLE, []), const(TUPLE, [const(STR, 1), const(TUPLE, [const(INT, 7)])]),
    ])
    constants_file = image(code(RETURN_CONST_0, [every_kind]), ["m", "", "caf\u00e9 \U0001f600"])
    yield "ok_return_none", image(code(RETURN_CONST_0, [const(NONE)]))
    yield "ok_every_constant_kind", constants_file
    yield "ok_code_constant", image(code(RETURN_CONST_0, [const(CODE, 0)], nested=[code(RETURN_CONST_0, [const(NONE)])]))
    yield "ok_deepest_tuple", image(code(RETURN_CONST_0, [deep_tuple(MAX_NESTING)]))
    yield "ok_deepest_code", image(deep_code(MAX_NESTING))
    yield "ok_jump_over_dead_code", image(code([(JUMP, 2), (POP_TOP, 0), (LOAD_CONST, 0), (RETURN_VALUE, 0)],
                                               [const(NONE)]))
    yield "ok_trailing_bytes", image(code(RETURN_CONST_0, [const(NONE)])) + b"\0\xff"

    yield "bad_empty", b""
    yield "bad_magic", b"TBC1" + image(code(RETURN_CONST_0, [const(NONE)]))[4:]
    yield "bad_magic_only", b"TBC2"
    for cut in (5, len(constants_file) // 2, len(constants_file) - 1):
        yield f"bad_truncated_at_{cut}", constants_file[:cut]
    yield "bad_string_not_utf8", image(code(RETURN_CONST_0, [const(NONE)]), ["m", b"\xc0\xae"])
    yield "bad_string_index", image(code(RETURN_CONST_0, [const(STR, 1)]))
    yield "bad_unknown_opcode", image(code([(OPCODE_COUNT, 0), (RETURN_VALUE, 0)], [const(NONE)]))
    yield "bad_unknown_constant_tag", image(code(RETURN_CONST_0, [bytes([11])]))
    yield "bad_nested_code_index", image(code(RETURN_CONST_0, [const(CODE, 0)]))
    yield "bad_tuple_too_deep", image(code(RETURN_CONST_0, [deep_tuple(MAX_NESTING + 1)]))
    yield "bad_code_too_deep", image(deep_code(MAX_NESTING + 1))
    yield "bad_constant_operand", image(code([(LOAD_CONST, 1), (RETURN_VALUE, 0)], [const(NONE)]))
    yield "bad_jump_target", image(code([(JUMP, 9), (RETURN_VALUE, 0)], [const(NONE)]))
    yield "bad_no_instructions", image(code([], [const(NONE)]))
    yield "bad_runs_past_end", image(code([(LOAD_CONST, 0)], [const(NONE)]))
    yield "bad_stack_underflow", image(code([(RETURN_VALUE, 0)]))
    yield "bad_handler_wraps", image(code(RETURN_CONST_0, [const(NONE)], handlers=[(1, 0xFFFFFFFF, 0, 0, 0)]))
    yield "bad_overlong_varint", b"TBC2" + b"\x80" * 11 + b"\x01"
    yield "bad_count_past_the_end", b"TBC2" + varint(1 << 60)
    yield "bad_parameter_counts", image(code(RETURN_CONST_0, [const(NONE)], argcount=3))


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "tbc2_corpus")
    os.makedirs(out, exist_ok=True)
    for name, data in files():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
