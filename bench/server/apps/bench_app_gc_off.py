"""bench_app.py with the collector switched off, so that app_run.py --gc-off
shows what the collector's pauses cost the tail."""
import gc

gc.disable()

from bench_app import app  # noqa: E402,F401
