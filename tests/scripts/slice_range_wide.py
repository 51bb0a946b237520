# Slices of a range longer than 64 bits resolve against its whole length.
r = range(-9223372036854775807 - 1, 9223372036854775807)
print(r[-2:], r[:3], r[::-1][:2], r[5:2], r[-1:-3:-1])
print(range(10)[-3:], range(0,20,2)[1:4], range(10)[::-2], range(5)[10:], range(5)[::-1])
