# Runs one table (cases or own, named by the argument) on re with the
# stand-in js; when js is recording, lists what it recorded after a marker
# line, for the driver to ask Node about.
import sys

import js

__import__(sys.argv[1])

if js.RECORDING:
    print("--- records ---")
    for r in js.records:
        print(repr(r))
