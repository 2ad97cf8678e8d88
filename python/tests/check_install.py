#!/usr/bin/env python3
"""The package as a user gets it.

  check_install.py venv --source REPO --work DIR
      `pip install --no-build-isolation` of python/ in a copy of REPO into a fresh
      venv made with --system-site-packages (no package index is asked), then the
      README's Python example, BMPLINE_LIBRARY unset, in a folder that holds
      samples/sample.bmp: it must load the library pip built into the venv, and
      the build tree's when BMPLINE_LIBRARY names it. python/ copied alone is
      refused unless BMPLINE_SOURCE_DIR names the project.
  check_install.py cmake-install --source REPO --build BUILD --work DIR
                   --python-dir PYDIR --library-dir LIBDIR [--cmake CMAKE]
      `cmake --install BUILD` into DIR/prefix; the package there, found through
      PYTHONPATH alone, loads the library of that prefix.

Exit status 0 passed, 1 failed, 77 skipped (what the install needs is
missing, outside CI)."""

import argparse
import importlib.util
import os
import re
import shutil
import subprocess
import sys
import zipfile
from pathlib import Path

SKIPPED = 77
LIBRARY_FILE = "libbmpline.so.1"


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


def fresh_clone(source, target):
    """The project's files as a clone holds them: no build trees, nothing built."""
    shutil.copytree(source, target, ignore=shutil.ignore_patterns(
        ".git", "build*", "out", "venv", "__pycache__", "*.egg-info", "libbmpline.so*"))


def pip(python, command, work, environment):
    """pip `command` with no build isolation and no package index; its result."""
    return subprocess.run([python, "-m", "pip", command[0], "--no-build-isolation", *command[1:]],
                          cwd=work, capture_output=True, text=True,
                          env=environment | {"PIP_NO_INDEX": "1",
                                             "PIP_DISABLE_PIP_VERSION_CHECK": "1"})


def check_venv(source, work):
    # Building the package offline takes Debian's setuptools and wheel, and CMake;
    # the venv, ensurepip.
    needed = {"ensurepip": "python3-venv", "setuptools": "python3-setuptools",
              "wheel": "python3-wheel"}
    missing = [package for module, package in needed.items()
               if importlib.util.find_spec(module) is None]
    missing += [] if shutil.which("cmake") else ["cmake"]
    if missing:
        reason = f"{sys.executable} lacks what the install needs (Debian: {' '.join(missing)})"
        if os.environ.get("CI"):
            sys.exit(reason)
        print(f"SKIPPED: {reason}")
        sys.exit(SKIPPED)
    build_tree_library = os.environ.get("BMPLINE_LIBRARY")
    if not build_tree_library:
        sys.exit("BMPLINE_LIBRARY must name the build tree's library (ctest sets it)")
    # A copy, so that the build leaves nothing in the source tree.
    clone = work / "clone"
    fresh_clone(source, clone)
    run([sys.executable, "-m", "venv", "--system-site-packages", work / "venv"])
    python = work / "venv" / "bin" / "python"
    # As a user has it: no library named, no sanitizer runtime (the library pip
    # builds is a plain release build); a share of this machine's processors.
    user = clean_environment("BMPLINE_LIBRARY", "BMPLINE_SOURCE_DIR", "LD_PRELOAD",
                             "ASAN_OPTIONS")
    user.setdefault("CMAKE_BUILD_PARALLEL_LEVEL", "4")
    done = pip(python, ["install", "./clone/python"], work, user)
    if done.returncode != 0:
        sys.exit(f"pip install failed:\n{done.stdout}{done.stderr}")
    package = Path(run([python, "-c", "import bmpline; print(bmpline.__file__)"], cwd=work,
                       env=user).strip()).parent
    if not package.is_relative_to(work / "venv"):
        sys.exit(f"the venv imports bmpline from {package}")
    check_wheel(package)

    # The README's example right after the install, in a folder that holds the sample.
    example = work / "example"
    (example / "samples").mkdir(parents=True)
    shutil.copy(source / "samples" / "sample.bmp", example / "samples")
    program = readme_example(source) + "\nprint(bmpline.library_path())\n"
    *printed, loaded = run([python, "-c", program], cwd=example, env=user).splitlines()
    if not os.path.samefile(loaded, package / LIBRARY_FILE):
        sys.exit(f"the README's example loaded {loaded}, not the library inside the venv")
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
    print(*printed, sep="\n")
    print(f"installed into a fresh venv; the README's example loaded {loaded} and wrote "
          f"{len(pngs)} PNG file(s)")

    # BMPLINE_LIBRARY still wins over the library inside the package.
    check_loads(python, source, work, clean_environment(), build_tree_library)
    print(f"with BMPLINE_LIBRARY set the venv loads {build_tree_library}")

    # python/ copied away from the project builds only when told where the project is.
    alone = work / "alone"
    shutil.copytree(clone / "python", alone, ignore=shutil.ignore_patterns("build", "*.egg-info"))
    wheel = ["wheel", "--no-deps", "--wheel-dir", "wheels", "./alone"]
    done = pip(python, wheel, work, user)
    if done.returncode == 0 or "BMPLINE_SOURCE_DIR" not in done.stdout + done.stderr:
        sys.exit(f"a wheel of python/ alone did not ask for BMPLINE_SOURCE_DIR:\n"
                 f"{done.stdout}{done.stderr}")
    done = pip(python, wheel, work, user | {"BMPLINE_SOURCE_DIR": str(clone)})
    wheels = list((work / "wheels").glob("bmpline-*.whl"))
    if done.returncode != 0 or len(wheels) != 1 or \
            f"bmpline/{LIBRARY_FILE}" not in zipfile.ZipFile(wheels[0]).namelist():
        sys.exit(f"a wheel of python/ alone with BMPLINE_SOURCE_DIR lacks {LIBRARY_FILE}:\n"
                 f"{done.stdout}{done.stderr}")
    print("python/ alone is refused naming BMPLINE_SOURCE_DIR, and builds with it")


def check_wheel(package):
    """Tagged for this platform, as its library is, and no extension module."""
    info = next(package.parent.glob("bmpline-*.dist-info"))
    wheel = (info / "WHEEL").read_text()
    platform = re.search(r"^Tag: py3-none-linux_", wheel, re.M)
    if "Root-Is-Purelib: false" not in wheel or not platform:
        sys.exit(f"the wheel is not tagged for this platform:\n{wheel}")
    installed = [line.split(",")[0] for line in (info / "RECORD").read_text().splitlines()]
    built = [name for name in installed if name.startswith("bmpline/")
             and not name.endswith((".py", ".pyc")) and name != f"bmpline/{LIBRARY_FILE}"]
    if f"bmpline/{LIBRARY_FILE}" not in installed or built:
        sys.exit(f"the package should hold {LIBRARY_FILE} and Python files only: {installed}")


def check_loads(python, source, work, environment, library):
    """The package, run by `python` in `environment`, loads `library` and reads the sample."""
    program = ("import bmpline, sys; print(bmpline.library_path()); "
               "print(bmpline.open(sys.argv[1]).size)")
    printed = run([python, "-c", program, source / "samples" / "sample.bmp"], cwd=work,
                  env=environment)
    if printed != f"{library}\n(64, 48)\n":
        sys.exit(f"the package printed:\n{printed}expected the library {library}")


def check_cmake_install(cmake, source, build, work, python_dir, library_dir):
    prefix = work / "prefix"
    run([cmake, "--install", build, "--prefix", prefix])
    library = os.path.normpath(prefix / library_dir / LIBRARY_FILE)
    check_loads(sys.executable, source, work, clean_environment("BMPLINE_LIBRARY") |
                {"PYTHONPATH": str(prefix / python_dir)}, library)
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
