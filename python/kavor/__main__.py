"""python -m kavor [ARGUMENTS]: runs kavor-fit, the command-line tool, with
the arguments (the console script kavor-fit is the same). The tool is the
program installed with the package: beside it (a wheel, the build tree), or
in the prefix's bin/ (cmake --install)."""
import os
import pathlib
import sys


def tool():
    """The kavor-fit program of this package, or None."""
    here = pathlib.Path(__file__).resolve().parent
    # Beside the package, or PREFIX/bin for PREFIX/lib/pythonX.Y/*-packages.
    for candidate in (here / "kavor-fit", here.parents[3] / "bin" / "kavor-fit"
                      if len(here.parents) > 3 else None):
        if candidate is None or not os.access(candidate, os.X_OK):
            continue
        with open(candidate, "rb") as f:
            if f.read(4) == b"\x7fELF":  # the program, not a script for it
                return candidate
    return None


def main():
    path = tool()
    if path is None:
        sys.stderr.write("kavor-fit: the program was not installed with this "
                         "kavor package (build it with CMake, or install the "
                         "package with pip install .)\n")
        return 127
    sys.stdout.flush()
    sys.stderr.flush()
    os.execv(path, [str(path)] + sys.argv[1:])
    return 127  # not reached


if __name__ == "__main__":
    sys.exit(main())
