"""Runs one suite of tool cases: pytest tests/tool --suite NAME (see
tests/tool.cmake for the environment it reads)."""

import os
import shutil

import pytest

import steps


def pytest_addoption(parser):
    parser.addoption("--suite", help="the suite to run (default: all)")


def pytest_configure(config):
    config.addinivalue_line("markers", "suite(name): the suite a case belongs to")


def pytest_collection_modifyitems(config, items):
    registered = os.environ.get("BMPLINE_TOOL_SUITES")
    unregistered = {item.get_closest_marker("suite").args[0] for item in items} - set(
        registered.split(",") if registered else [])
    if registered and unregistered:
        raise pytest.UsageError(f"suites without a ctest case in tests/tool.cmake: {unregistered}")
    wanted = config.getoption("--suite")
    if not wanted:
        return
    kept = [item for item in items if item.get_closest_marker("suite").args[0] == wanted]
    config.hook.pytest_deselected(items=[item for item in items if item not in kept])
    items[:] = kept
    if not kept:
        raise pytest.UsageError(f"no suite {wanted}")


PREPARED = set()


@pytest.fixture
def suite_folder(suite):
    """The suite's folder, emptied before its first step."""
    steps.WORK = steps.WORK_ROOT / suite
    if suite not in PREPARED:
        shutil.rmtree(steps.WORK, ignore_errors=True)
        steps.WORK.mkdir(parents=True)
        PREPARED.add(suite)
    return steps.WORK


def pytest_terminal_summary(terminalreporter):
    # A suite none of whose steps this build can take is a skipped ctest case.
    stats = terminalreporter.stats
    skipped = stats.get("skipped", [])
    if skipped and not stats.get("passed") and not stats.get("failed") and not stats.get("error"):
        reason = skipped[0].longrepr[2] if isinstance(skipped[0].longrepr, tuple) else ""
        terminalreporter.write_line(f"SKIPPED: {reason}")
