# A module that stands in for a file object: print(file=...) calls write.
calls = []


def write(text):
    global calls
    calls = calls + [text]
    return "ignored"
