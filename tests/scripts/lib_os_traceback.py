# expected: written by hand
# os and traceback: os.environ is a plain dict copied once from the
# environment; traceback's texts are the runtime's own exception text.
import io
import os
import sys
import traceback

print(os.name, os.sep, repr(os.linesep), type(os.environ).__name__)
print(os.getenv("TESSARAN_TEST_SURELY_UNSET"), os.getenv("TESSARAN_TEST_SURELY_UNSET", "d"))
print(os.getenv("PATH") == os.environ["PATH"], len(os.getenv("PATH")) > 0)
os.environ["TESSARAN_TEST_X"] = "1"
import _env
print(_env.get("TESSARAN_TEST_X"))

print(repr(traceback.format_exc()))
try:
    raise ValueError("bad")
except ValueError as e:
    text = traceback.format_exc()
    print(text.splitlines()[-1])
    lines = traceback.format_exception(type(e), e, None)
    print(len(lines), lines[0] == text)
    print(traceback.format_exception(e) == lines)

saved = sys.stderr
sys.stderr = io.StringIO()
try:
    raise KeyError("k")
except KeyError:
    traceback.print_exc()
captured = sys.stderr.getvalue()
sys.stderr = saved
print(captured.splitlines()[-1])
