# expected: written by hand
# A yield in exec'd module code or in a class body: CPython refuses both at
# compile time; this runtime compiles them and raises RuntimeError when the
# yield runs. The frame is dropped (its handlers do not run), and running
# code carries on normally.


def gen(n):
    for i in range(n):
        yield i


for label, src in [("exec", "yield 5"), ("class", "class A:\n    x = 1\n    yield x\n"),
                   ("exec in try", "try:\n    yield 1\nfinally:\n    print('finally ran')\n")]:
    try:
        exec(src, {})
    except RuntimeError as e:
        print(label, e)
    print(label, "after", sum(gen(4)), list(gen(3)))
