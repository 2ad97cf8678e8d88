#!/usr/bin/env python3
"""Runs the package's pytest cases on another Pillow than the one this Python has.

  with_pillow.py PILLOW_LIB [PYTEST ARGUMENTS...]
      PILLOW_LIB holds a built PIL (build-pillow.sh DEST prints DEST/lib); it goes
      first on PYTHONPATH, and pytest runs with the arguments given.

Exit status: pytest's, or 77 (skipped) when PILLOW_LIB holds no Pillow that
imports here; under CI (CI set) that is a failure."""

import os
import subprocess
import sys
from pathlib import Path

SKIPPED = 77


def main():
    pillow, arguments = Path(sys.argv[1]), sys.argv[2:]
    environment = dict(os.environ)
    environment["PYTHONPATH"] = os.pathsep.join(
        [str(pillow)] + [p for p in [environment.get("PYTHONPATH")] if p])
    found = subprocess.run(
        [sys.executable, "-c", "import PIL, PIL.Image; print(PIL.__version__, PIL.__file__)"],
        env=environment, capture_output=True, text=True)
    version, _, location = found.stdout.strip().partition(" ")
    if found.returncode != 0:
        detail = (found.stderr.strip().splitlines() or ["no output"])[-1]
    elif not Path(location).resolve().is_relative_to(pillow.resolve()):
        detail = f"PIL comes from {location}"
    else:
        detail = None
    if detail:
        why = (f"no Pillow that {sys.executable} imports in {pillow} ({detail}); "
               f"build-pillow.sh {pillow.parent} builds one")
        if os.environ.get("CI"):
            sys.exit(f"failed: {why}")
        print(f"SKIPPED: {why}")
        return SKIPPED
    print(f"Pillow {version} from {pillow}", flush=True)
    return subprocess.run([sys.executable, "-m", "pytest"] + arguments, env=environment).returncode


if __name__ == "__main__":
    sys.exit(main())
