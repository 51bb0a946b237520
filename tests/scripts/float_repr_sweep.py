# repr of floats across every exponent that repr writes in fixed or in
# scientific form, with short and long digit strings on both sides of the
# form's bounds, positive and negative; printed digest-free so a wrong one
# shows which.
values = [0.0001, 0.00001, 1e15, 1e16, 9999999999999998.0, 123456789012345.6,
          1234567890123456.7, 0.30000000000000004, 5e-324, 1.7976931348623157e308,
          2.5e-5, 2.5e-4, 1e100, 1e-100, 12345e200, 0.1, 100.0, 1e22]
for e in range(-30, 31):
    scale = 1.0
    for _ in range(abs(e)):
        scale *= 10.0
    for mantissa in (1.0, 1.5, 3.14159, 7.000000000000001, 9.87654321012345):
        v = mantissa * scale if e >= 0 else mantissa / scale
        values.append(v)
        values.append(-v)
for v in values:
    print(repr(v), str(v))
