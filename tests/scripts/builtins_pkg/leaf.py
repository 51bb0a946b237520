import builtins_pkg

builtins_pkg.loaded = builtins_pkg.loaded + ["builtins_pkg.leaf"]
value = 42
