# expected: written by hand
# Neither program has a js module, so re cannot be imported; the failure is
# re's own ImportError, and a later import tries again.
import sys

for attempt in range(2):
    try:
        import re
    except ImportError as e:
        print(type(e).__name__, e, e.__suppress_context__, "re" in sys.modules)
