e = f"v{ x = !r:>{w}}"
