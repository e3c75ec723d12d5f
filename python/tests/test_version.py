"""nmcalc.__version__ is the project's version, the one place it is set."""

import pathlib
import re

import nmcalc


def test_version_is_the_projects():
    cmake = (pathlib.Path(__file__).parents[2] / "CMakeLists.txt").read_text()
    assert nmcalc.__version__ == re.search(r"project\(nmcalc VERSION (\S+)", cmake).group(1)
