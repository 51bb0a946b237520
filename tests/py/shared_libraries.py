"""tpy loads no shared C++ library: the loader maps libc and libm only.

Run with the path of tpy. ldd lists what the loader resolves, so a library
needed by a needed library counts too.
"""
import subprocess
import sys

ALLOWED = ("linux-vdso", "libc.so", "libm.so", "ld-linux", "/lib64/ld-linux")


def main():
    out = subprocess.run(["ldd", sys.argv[1]], capture_output=True, text=True, check=True).stdout
    names = [line.split()[0] for line in out.splitlines() if line.strip()]
    bad = [name for name in names if not name.startswith(ALLOWED)]
    if not names or bad:
        print("tpy maps more than libc and libm:", ", ".join(bad) or "(ldd listed nothing)")
        return 1
    print("tpy maps only", ", ".join(names))
    return 0


if __name__ == "__main__":
    sys.exit(main())
