#!/usr/bin/env python3
"""The package as a user gets it.

  check_install.py venv --source REPO --work DIR
      `pip install --no-build-isolation` of a copy of REPO/python into a fresh venv
      made with --system-site-packages (no package index is asked), then the
      README's Python example in a folder that holds samples/sample.bmp.
  check_install.py cmake-install --source REPO --build BUILD --work DIR
                   --python-dir PYDIR --library-dir LIBDIR [--cmake CMAKE]
      `cmake --install BUILD` into DIR/prefix; the package there, found through
      PYTHONPATH alone, loads the library of that prefix.

The library comes from BMPLINE_LIBRARY for the venv (nothing is installed on the
system). Exit status 0 passed, 1 failed, 77 skipped (what the install needs is
missing, outside CI)."""

import argparse
import importlib.util
import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

SKIPPED = 77


def run(command, **options):
    done = subprocess.run(command, capture_output=True, text=True, **options)
    if done.returncode != 0:
        sys.exit(f"failed ({done.returncode}): {' '.join(map(str, command))}\n"
                 f"{done.stdout}{done.stderr}")
    return done.stdout


def clean_environment(*drop):
    """This process's environment without what would hide the installed package."""
    environment = dict(os.environ)
    for name in ("PYTHONPATH",) + drop:
        environment.pop(name, None)
    return environment


def readme_example(source):
    """The first python block of the README's Python section."""
    text = (source / "README.md").read_text()
    section = text.split("\n## Python", 1)[1]
    return re.search(r"```python\n(.*?)```", section, re.S).group(1)


def check_venv(source, work):
    # Building the package offline takes Debian's setuptools and wheel; the venv, ensurepip.
    needed = {"ensurepip": "python3-venv", "setuptools": "python3-setuptools",
              "wheel": "python3-wheel"}
    missing = [package for module, package in needed.items()
               if importlib.util.find_spec(module) is None]
    if missing:
        reason = f"{sys.executable} lacks what the install needs (Debian: {' '.join(missing)})"
        if os.environ.get("CI"):
            sys.exit(reason)
        print(f"SKIPPED: {reason}")
        sys.exit(SKIPPED)
    # A copy, so that the build leaves nothing in the source tree.
    shutil.copytree(source / "python", work / "python",
                    ignore=shutil.ignore_patterns("build", "*.egg-info", "__pycache__"))
    run([sys.executable, "-m", "venv", "--system-site-packages", work / "venv"])
    python = work / "venv" / "bin" / "python"
    offline = clean_environment() | {"PIP_NO_INDEX": "1", "PIP_DISABLE_PIP_VERSION_CHECK": "1"}
    run([python, "-m", "pip", "install", "--no-build-isolation", "./python"], cwd=work,
        env=offline)
    where = run([python, "-c", "import bmpline; print(bmpline.__file__)"], cwd=work,
                env=clean_environment()).strip()
    if not Path(where).is_relative_to(work / "venv"):
        sys.exit(f"the venv imports bmpline from {where}")

    example = work / "example"
    (example / "samples").mkdir(parents=True)
    shutil.copy(source / "samples" / "sample.bmp", example / "samples")
    printed = run([python, "-c", readme_example(source)], cwd=example, env=clean_environment())
    from PIL import Image
    with Image.open(source / "samples" / "sample.bmp") as sample:
        want = sample.convert("RGB").tobytes()
    pngs = sorted(example.glob("*.png"))
    if not pngs:
        sys.exit("the README's example wrote no PNG")
    for png in pngs:
        with Image.open(png) as image:
            if image.format != "PNG" or image.convert("RGB").tobytes() != want:
                sys.exit(f"{png.name} does not hold the sample's pixels")
    print(printed, end="")
    print(f"installed into a fresh venv; the README's example wrote {len(pngs)} PNG file(s)")


def check_cmake_install(cmake, source, build, work, python_dir, library_dir):
    prefix = work / "prefix"
    run([cmake, "--install", build, "--prefix", prefix])
    program = ("import bmpline, sys; print(bmpline.library_path()); "
               "print(bmpline.open(sys.argv[1]).size)")
    printed = run([sys.executable, "-c", program, source / "samples" / "sample.bmp"], cwd=work,
                  env=clean_environment("BMPLINE_LIBRARY") |
                  {"PYTHONPATH": str(prefix / python_dir)})
    library = os.path.normpath(prefix / library_dir / "libbmpline.so.1")
    if printed != f"{library}\n(64, 48)\n":
        sys.exit(f"the installed package printed:\n{printed}expected the library {library}")
    print(f"the package under {prefix / python_dir} loads {library}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("how", choices=["venv", "cmake-install"])
    parser.add_argument("--source", type=Path, required=True)
    parser.add_argument("--work", type=Path, required=True)
    parser.add_argument("--build", type=Path)
    parser.add_argument("--python-dir")
    parser.add_argument("--library-dir")
    parser.add_argument("--cmake", default="cmake")
    arguments = parser.parse_args()
    shutil.rmtree(arguments.work, ignore_errors=True)
    arguments.work.mkdir(parents=True)
    if arguments.how == "venv":
        check_venv(arguments.source, arguments.work)
    else:
        check_cmake_install(arguments.cmake, arguments.source, arguments.build, arguments.work,
                            arguments.python_dir, arguments.library_dir)


if __name__ == "__main__":
    main()
