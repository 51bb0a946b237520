# MemoryError that nothing catches ends the script with status 1 after the
# output made before it, like any other uncaught exception.
# expected: written by hand (CPython has no budget to spend)
# env: TPY_HEAP_BUDGET=32mb
# exit: 1
print("start")
held = []
while True:
    held.append("x" * 1000000)
