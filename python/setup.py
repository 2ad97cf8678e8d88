"""The package with the module's shared library inside it: CMake builds just the
library from the project this folder belongs to. Still a ctypes package, with no
extension of its own; the library makes the wheel one for this platform."""

import os
from pathlib import Path

from setuptools import Distribution, setup
from setuptools.command.build_py import build_py
from setuptools.errors import SetupError

try:  # setuptools 70.1 and later
    from setuptools.command.bdist_wheel import bdist_wheel
except ImportError:  # Debian 12: setuptools 66 and wheel 0.38
    from wheel.bdist_wheel import bdist_wheel

LIBRARY_FILE = "libbmpline.so.1"  # the name _module.py looks for
# The library alone: nothing else of the project is built or installed.
CONFIGURE = ["-DCMAKE_BUILD_TYPE=Release", "-DBMPLINE_TESTS=OFF", "-DBMPLINE_TOOLS=OFF",
             "-DBMPLINE_DESKTOP=OFF", "-DBMPLINE_BENCH=OFF", "-DBMPLINE_FUZZ=OFF",
             "-DBMPLINE_PYTHON_PACKAGE=OFF", "-DBMPLINE_INSTALL=OFF"]


def project_root():
    """This folder's parent, or BMPLINE_SOURCE_DIR for a copy of the folder built
    away from the project (an sdist, a pip that copies the tree first)."""
    given = os.environ.get("BMPLINE_SOURCE_DIR")
    root = Path(given) if given else Path(__file__).resolve().parent.parent
    if not (root / "CMakeLists.txt").is_file() or not (root / "api" / "iff.h").is_file():
        raise SetupError(
            f"{root} is not the bmpline project, whose library this package ships: build "
            "python/ inside the project, or set BMPLINE_SOURCE_DIR to the project's folder")
    return root


class BuildWithLibrary(build_py):
    """The Python files, then the library beside them."""

    def run(self):
        super().run()
        binary = Path(self.get_finalized_command("build").build_temp) / "cmake"
        self.spawn(["cmake", "-S", str(project_root()), "-B", str(binary)] + CONFIGURE)
        build = ["cmake", "--build", str(binary), "--target", "bmpline", "--config", "Release"]
        if "CMAKE_BUILD_PARALLEL_LEVEL" not in os.environ:  # else CMake takes that
            build += ["--parallel", str(os.cpu_count() or 1)]
        self.spawn(build)
        # The file, not the link of that name beside it.
        self.copy_file(str((binary / LIBRARY_FILE).resolve()), self._library())

    def _library(self):
        # An editable install imports the sources: the library goes beside them.
        if self.editable_mode:
            return os.path.join(self.get_package_dir("bmpline"), LIBRARY_FILE)
        return os.path.join(self.build_lib, "bmpline", LIBRARY_FILE)

    def get_outputs(self, include_bytecode=True):
        return super().get_outputs(include_bytecode) + [self._library()]


class WithLibrary(Distribution):
    """Counts the library as built code: the package goes where such code goes
    (platlib) and the wheel is not pure."""

    def has_ext_modules(self):
        return True


class PlatformWheel(bdist_wheel):
    """Any Python 3 (ctypes, no extension), this platform only (the library)."""

    def get_tag(self):
        return "py3", "none", super().get_tag()[2]


setup(distclass=WithLibrary, cmdclass={"build_py": BuildWithLibrary, "bdist_wheel": PlatformWheel})
