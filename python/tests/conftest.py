import os
import sys

import pytest

# ctest names the build directory that holds the module under test, so a
# module installed elsewhere on the path cannot stand in for it.
expected = os.environ.get("NMCALC_EXPECT_MODULE_DIR")

import nmcalc  # noqa: E402

if expected and os.path.dirname(os.path.abspath(nmcalc.__file__)) != os.path.abspath(expected):
    sys.exit(f"nmcalc imported from {nmcalc.__file__}, not from {expected}")


@pytest.fixture(scope="session")
def module():
    return nmcalc
