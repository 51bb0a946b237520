# exec() refuses globals that are not a dict instead of losing assignments.
for globals_ in (5, [1], "g", (), 1.5):
    try:
        exec("x = 1", globals_)
    except TypeError as e:
        print(e)
g = {}
exec("x = 1", g)
print(g["x"])
g2 = {}
exec("y = 2", g2, None)
print(g2["y"])
exec("z = 3")
print(z)
