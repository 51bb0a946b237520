"""An app whose import fails."""
raise RuntimeError("this app refuses to load")
