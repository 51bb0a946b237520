#!/usr/bin/python3
"""Writes format_cases.inc: expected texts from CPython 3.11 for the cases
where our formatting agrees with it. Run from this folder with Debian's
/usr/bin/python3; the output is committed next to this script.

Cases where we format differently on purpose (zero padding and prefixes,
"c", precision of ints, non-finite upper case, alternate floats, no-type
precision) are written by hand in format_spec_test.cpp, not here."""

import math
import random
import struct
import sys

assert sys.version_info[:2] == (3, 11), "expectations are taken from CPython 3.11"

rng = random.Random(20261215)


def c_str(s):
    out = ['"']
    for b in s.encode("utf-8"):
        ch = chr(b)
        if ch in '"\\':
            out.append("\\" + ch)
        elif 0x20 <= b < 0x7F:
            out.append(ch)
        else:
            out.append("\\%03o" % b)
    out.append('"')
    return "".join(out)


def c_int(v):
    return "INT64_MIN" if v == -(2**63) else "%dLL" % v


def c_double(x):
    if math.isnan(x):
        return "kNaN"
    if math.isinf(x):
        return "kInf" if x > 0 else "-kInf"
    return x.hex()


def random_double():
    while True:
        (x,) = struct.unpack("<d", struct.pack("<Q", rng.getrandbits(64)))
        if math.isfinite(x):
            return x


def table(name, kind, rows):
    lines = ["static const %s %s[] = {" % (kind, name)]
    lines += ["    {%s}," % ", ".join(r) for r in rows]
    lines.append("};")
    return "\n".join(lines)


# --- format(int, spec) ------------------------------------------------------
int_values = [0, 1, -1, 7, 42, -42, 255, -255, 1234, 65535, 1234567, -1234567,
              2**31, -(2**31) - 1, 2**53 + 1, 2**63 - 1, -(2**63)]
int_specs = ["", "d", "n", "b", "o", "x", "X", "#b", "#o", "#x", "#X",
             "+d", " d", "-d", "+x", " o", "8", "<8", ">8", "^8", "^9", "*^9",
             "=8", "=+8", "08", "+08", "<08", "_", ",", "_d", ",d", "_b", "_o",
             "_x", "_X", "#_x", "20,", ">20_", "+#x", "#>10x", "#^12b",
             "e", "E", ".2e", "f", ".3f", "g", ".3g", "G", "%", ".1%", "12.2f",
             "+,.1f", "é>8", "é^7d", "\U0001F600<5"]
int_rows = []
for v in int_values:
    for s in int_specs:
        int_rows.append((c_int(v), c_str(s), c_str(format(v, s))))

# --- format(float, spec) ----------------------------------------------------
float_values = [0.0, -0.0, 1.0, -1.0, 1.5, -1.5, 0.1, 0.5, 0.125, 2.5, 3.5,
                1234.5, 1234567.875, 123456789.0, 1e16, 1e15, 1e20, 1e22, 1e-5,
                1e-4, 0.00012345, 1.5e300, 5e-324, 2.2250738585072014e-308,
                1.7976931348623157e308, 9.5, 0.95, 0.0095, 99999.95, 999999.5,
                math.pi, -math.e, 1 / 3, 2 / 3, 1e100]
float_values += [random_double() for _ in range(12)]
float_values += [rng.uniform(-1e6, 1e6) for _ in range(12)]
float_specs = ["", "f", "F", ".0f", ".1f", ".2f", ".10f", ".20f", "e", "E",
               ".0e", ".3e", ".17e", "g", "G", ".0g", ".1g", ".2g", ".10g",
               ".17g", "n", "%", ".0%", ".2%", "+f", " e", "+g", "12.3f",
               "<12.3f", "^13.2e", "=+12.1f", "012.3f", "+012.2e", "*>14g",
               ",", ",.2f", "_.1f", ",e", ",.3g", ",%", ">20,", "+", " ",
               "-15", "^15", "é^11.2f"]
special_values = [math.inf, -math.inf, math.nan]
special_specs = ["", "f", "e", "g", ".3f", "+f", " g", "8f", "<8e", "^9g",
                 "08f", "+08g", ",f", ",", "n"]
float_rows = []
for v in float_values:
    for s in float_specs:
        float_rows.append((c_double(v), c_str(s), c_str(format(v, s))))
for v in special_values:
    for s in special_specs:
        float_rows.append((c_double(v), c_str(s), c_str(format(v, s))))

# --- repr(float) ------------------------------------------------------------
repr_values = [0.0, -0.0, 1.0, 0.1, 0.2 + 0.1, 1e15, 1e16, 9999999999999998.0,
               123456789012345.6, 1234567890123456.8, 1e-4, 1e-5, 0.00012,
               1.5e300, -1.5e-300, 5e-324, 1.7976931348623157e308, 1e22, 1e23,
               2.0**53, 2.0**63, 100.0, 0.5, 1 / 3, math.inf, -math.inf, math.nan]
repr_values += [random_double() for _ in range(60)]
repr_values += [rng.uniform(-1000, 1000) for _ in range(20)]
repr_values += [rng.uniform(0, 1e-3) for _ in range(10)]
repr_rows = [(c_double(v), c_str(repr(v))) for v in repr_values]

# --- format(str, spec) ------------------------------------------------------
str_values = ["", "a", "ab", "abcdef", "é", "héllo", "日本語", "\U0001F600x"]
str_specs = ["", "s", "5", "<5", ">5", "^5", "^6", "*^7", ".0", ".3", "8.2",
             ">8.2s", "é>4", "\U0001F600^6", "1"]
str_rows = []
for v in str_values:
    for s in str_specs:
        str_rows.append((c_str(v), c_str(s), c_str(format(v, s))))

# --- "%..." % value ---------------------------------------------------------
printf_int_templates = ["%d", "%i", "%u", "%5d", "%-5d", "%05d", "%+d", "% d",
                        "%+05d", "%-05d", "%- 6d", "%x", "%X", "%o", "%#x", "%#X", "%#o",
                        "%8x", "%-#8o", "%+x", "%20d"]
printf_int_rows = []
for v in [0, 7, 42, -42, 255, -255, 2**63 - 1, -(2**63)]:
    for t in printf_int_templates:
        printf_int_rows.append((c_int(v), c_str(t), c_str(t % v)))

printf_float_templates = ["%f", "%F", "%.2f", "%.0f", "%10.3f", "%-10.2f",
                          "%010.2f", "%+f", "% .1f", "%e", "%E", "%.2e", "%+.3e",
                          "%12.1e", "%g", "%G", "%.3g", "%10g", "%-10.4g"]
printf_float_rows = []
for v in [0.0, -0.0, 1.5, -2.25, 12345.678, 1e-5, 1e20, math.pi, 0.125]:
    for t in printf_float_templates:
        printf_float_rows.append((c_double(v), c_str(t), c_str(t % v)))
for v in [math.inf, -math.inf, math.nan]:
    for t in ["%f", "%e", "%g", "%+f", "%8f", "%-8g"]:
        printf_float_rows.append((c_double(v), c_str(t), c_str(t % v)))

printf_str_templates = ["%s", "%5s", "%-5s", "%.2s", "%5.1s", "%-6.3s", "%05s",
                        "%+s", "%#s", "%.0s"]
printf_str_rows = []
for v in ["", "abc", "héllo", "日本"]:
    for t in printf_str_templates:
        printf_str_rows.append((c_str(v), c_str(t), c_str(t % v)))

parts = [
    "// Generated by gen_format_cases.py from CPython 3.11; do not edit.",
    table("kGenIntCases", "IntCase", int_rows),
    table("kGenFloatCases", "FloatCase", float_rows),
    table("kGenReprCases", "ReprCase", repr_rows),
    table("kGenStrCases", "StrCase", str_rows),
    table("kGenPrintfIntCases", "PrintfIntCase", printf_int_rows),
    table("kGenPrintfFloatCases", "PrintfFloatCase", printf_float_rows),
    table("kGenPrintfStrCases", "PrintfStrCase", printf_str_rows),
]
with open("format_cases.inc", "w", encoding="ascii") as f:
    f.write("\n\n".join(parts) + "\n")
