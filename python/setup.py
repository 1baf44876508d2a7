# SPDX-License-Identifier: GPL-3.0-or-later
"""The build step setuptools lacks: libkelvash.so and its worker program kelvash-worker (which
the library's batch starts from the library's own folder), built by the project's own CMake
from the repository this folder lies in, go into the package with the tables the package reads
from the library's sources. Metadata is in pyproject.toml.

Environment: KELVASH_SOURCE_DIR (the repository; default: the folder above this one),
KELVASH_CMAKE_BUILD_DIR (where CMake builds; default: inside setuptools' build folder),
CMAKE_BUILD_PARALLEL_LEVEL (jobs; default: the number of processors)."""

import importlib.util
import os
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import setup
from setuptools.command.build_py import build_py
from setuptools.dist import Distribution
from wheel.bdist_wheel import bdist_wheel

HERE = Path(__file__).resolve().parent
#: What the build puts into the package from CMake's bin/ folder.
LIBRARY_FILES = ["libkelvash.so", "kelvash-worker"]


def _sources_module():
    spec = importlib.util.spec_from_file_location("kelvash_sources", HERE / "kelvash" / "_sources.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


class BuildWithLibrary(build_py):
    def run(self):
        super().run()
        source = Path(os.environ.get("KELVASH_SOURCE_DIR", HERE.parent)).resolve()
        if not (source / "CMakeLists.txt").is_file() or not (source / "include" / "Kelvash.h").is_file():
            sys.exit(f"kelvash: {source} is not the project's source folder (set KELVASH_SOURCE_DIR)")
        package = Path(self.build_lib) / "kelvash"
        sources = _sources_module()
        codes, dispatch = sources.read_tables(source)
        (package / "_tables.py").write_text(sources.render_tables(codes, dispatch), encoding="utf-8")

        build = Path(os.environ.get("KELVASH_CMAKE_BUILD_DIR", Path(self.build_lib).parent / "cmake")).resolve()
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", str(os.cpu_count() or 1))
        configure = ["cmake", "-S", str(source), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
                     "-DVORLUND_BUILD_TESTS=OFF", "-DVORLUND_BUILD_BENCHMARKS=OFF", "-DVORLUND_BUILD_FUZZERS=OFF"]
        try:
            subprocess.run(configure, check=True)
            subprocess.run(["cmake", "--build", str(build), "--target", "kelvash", "kelvash_worker", "-j", jobs],
                           check=True)
        except (OSError, subprocess.CalledProcessError) as error:
            sys.exit(f"kelvash: building libkelvash.so failed ({error}); the README lists what the build needs")
        # Side by side, as the library looks for its worker; copy2 keeps the program executable,
        # and the wheel keeps the mode.
        for name in LIBRARY_FILES:
            shutil.copy2(build / "bin" / name, package / name)


class PlatformWheel(bdist_wheel):
    """The wheel holds a native library but no Python extension: any Python 3, this platform."""

    def finalize_options(self):
        super().finalize_options()
        self.root_is_pure = False

    def get_tag(self):
        _, _, platform = super().get_tag()
        return "py3", "none", platform


class BinaryDistribution(Distribution):
    def has_ext_modules(self):
        return True


setup(cmdclass={"build_py": BuildWithLibrary, "bdist_wheel": PlatformWheel}, distclass=BinaryDistribution)
