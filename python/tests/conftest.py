# SPDX-License-Identifier: GPL-3.0-or-later
"""The package's tests run on the native build's programs: libkelvash.so under test, ferrow
whose verdicts the package must give, and the writers of the demo samples and the verdict
corpus. KELVASH_TEST_BUILD names another build folder than build/native."""

import os
import subprocess
import sys
import tempfile
from pathlib import Path

import pytest

PACKAGE = Path(__file__).resolve().parents[1]
REPOSITORY = PACKAGE.parent
BUILD = Path(os.environ.get("KELVASH_TEST_BUILD", REPOSITORY / "build" / "native")).resolve()
BIN = BUILD / "bin"
PROGRAMS = ["libkelvash.so", "ferrow", "kelvash_samples", "verdict_corpus"]

missing = [name for name in PROGRAMS if not (BIN / name).exists()]
if missing:
    pytest.exit(f"{BIN} lacks {', '.join(missing)}: build the native suite first", returncode=2)

# Set before the package loads the library, and for the programs and Dask workers it starts.
# GIO finds the trash through XDG_DATA_HOME once per process: each run gets a trash of its own.
os.environ["KELVASH_LIBRARY"] = str(BIN / "libkelvash.so")
os.environ["PYTHONPATH"] = os.pathsep.join(filter(None, [str(PACKAGE), os.environ.get("PYTHONPATH")]))
os.environ["XDG_DATA_HOME"] = tempfile.mkdtemp(prefix="kelvash-test-data-")
os.environ.pop("KELVASH_STRICT", None)
sys.path.insert(0, str(PACKAGE))


def _write(command, folder: Path) -> Path:
    folder.mkdir()
    subprocess.run([*command, str(folder)], check=True, stdout=subprocess.DEVNULL)
    return folder


@pytest.fixture(scope="session")
def samples(tmp_path_factory) -> Path:
    """The demo's sample folder: good and damaged files of every format, and a text file."""
    return _write([str(BIN / "kelvash_samples"), "write"], tmp_path_factory.mktemp("demo") / "samples")


@pytest.fixture(scope="session")
def corpus(tmp_path_factory) -> Path:
    """The verdict corpus: every TIFF compression, every format's damage."""
    return _write([str(BIN / "verdict_corpus")], tmp_path_factory.mktemp("verdicts") / "corpus")


def ferrow_valid(path: Path, strict: bool) -> bool:
    """Ferrow's verdict: exit 0 valid, 1 invalid."""
    env = dict(os.environ, KELVASH_STRICT="1" if strict else "0")
    code = subprocess.run([str(BIN / "ferrow"), str(path)], env=env, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode
    assert code in (0, 1), f"ferrow {path}: exit {code}"
    return code == 0


def run_cli(*args, cwd=None, env=None):
    """python -m kelvash with the arguments; the finished process, output as text."""
    return subprocess.run([sys.executable, "-m", "kelvash", *map(str, args)], cwd=cwd, env=env,
                          capture_output=True, text=True, timeout=600)
