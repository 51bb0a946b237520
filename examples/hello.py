# The smallest tpy program: a greeting on standard output.
name = "tessaran"
print(f"Hello from {name}!")
