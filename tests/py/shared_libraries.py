"""tpy loads no shared C++ library: the loader maps libc and libm only, or
tpy is linked statically and nothing is mapped.

Run with the path of tpy. ldd lists what the loader resolves, so a library
needed by a needed library counts too.
"""
import subprocess
import sys

ALLOWED = ("linux-vdso", "libc.so", "libm.so", "ld-linux", "/lib64/ld-linux")


def main():
    ldd = subprocess.run(["ldd", sys.argv[1]], capture_output=True, text=True)
    if ldd.returncode != 0 and "not a dynamic executable" in ldd.stdout + ldd.stderr:
        print("tpy is linked statically: the loader maps nothing")
        return 0
    ldd.check_returncode()
    out = ldd.stdout
    names = [line.split()[0] for line in out.splitlines() if line.strip()]
    bad = [name for name in names if not name.startswith(ALLOWED)]
    if not names or bad:
        print("tpy maps more than libc and libm:", ", ".join(bad) or "(ldd listed nothing)")
        return 1
    print("tpy maps only", ", ".join(names))
    return 0


if __name__ == "__main__":
    sys.exit(main())
