t1 = t"a{x}b{y!r:>3}"
t2 = t"{z=}" t'{w}'
