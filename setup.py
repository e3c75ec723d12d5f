"""Builds the nmcalc Python module with the project's own CMake build."""

import os
import pathlib
import re
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = pathlib.Path(__file__).resolve().parent


def project_version():
    # CMakeLists.txt holds the version; the module reports the same one.
    text = (ROOT / "CMakeLists.txt").read_text()
    return re.search(r"project\(nmcalc VERSION (\S+)", text).group(1)


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        out = pathlib.Path(self.get_ext_fullpath(ext.name)).resolve().parent
        build = pathlib.Path(self.build_temp).resolve() / "cmake"
        configure = [
            "cmake", "-S", str(ROOT), "-B", str(build),
            f"-DPython3_EXECUTABLE={sys.executable}",
            "-DCMAKE_BUILD_TYPE=Release",
            "-DNMCALC_BUILD_PYTHON=ON", "-DNMCALC_BUILD_PROGRAMS=OFF", "-DNMCALC_BUILD_TESTS=OFF",
        ]
        if shutil.which("ninja") and not (build / "CMakeCache.txt").exists():
            configure += ["-G", "Ninja"]
        log = subprocess.run(configure, check=True, stdout=subprocess.PIPE, text=True).stdout
        print(log, end="")
        skipped = [line for line in log.splitlines() if "nmcalc Python module: skipped" in line]
        if skipped:
            sys.exit(skipped[0].lstrip("- ") + ": see docs/python.md")
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(min(8, os.cpu_count() or 1))
        subprocess.run(["cmake", "--build", str(build), "--target", "nmcalc_python", "--parallel", jobs], check=True)
        out.mkdir(parents=True, exist_ok=True)
        name = pathlib.Path(self.get_ext_filename(ext.name)).name
        shutil.copy2(build / "python" / name, out / name)
        shutil.copy2(ROOT / "python" / "nmcalc.pyi", out / "nmcalc.pyi")
        # mypy reads an installed module's stubs only from a package (PEP 561):
        # for a single extension module, the stub-only package nmcalc-stubs.
        (out / "nmcalc-stubs").mkdir(exist_ok=True)
        shutil.copy2(ROOT / "python" / "nmcalc.pyi", out / "nmcalc-stubs" / "__init__.pyi")


setup(
    version=project_version(),
    ext_modules=[Extension("nmcalc", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
)
