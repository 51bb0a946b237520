# A package for the __import__ tests: loading it records its name.
loaded = ["builtins_pkg"]
