# sys.exit inside a function, through a finally block: the code becomes the
# exit status and nothing after it runs.
# exit: 4
import sys


def leave():
    try:
        sys.exit(4)
    finally:
        print("finally runs")


print("before")
leave()
print("not reached")
