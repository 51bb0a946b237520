a = f"{"x"}"
b = f"{f"{f"{1}"}"}"
c = f"{'\n'.join(y)}"
