# Ends with an exit status worked out by the script itself.
codes = {"ok": 0, "warn": 3}
raise SystemExit(codes["warn"])
