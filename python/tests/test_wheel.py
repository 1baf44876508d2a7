# SPDX-License-Identifier: GPL-3.0-or-later
"""The package as a user gets it: a wheel built offline from python/ in a fresh virtual
environment (the library built by the project's CMake inside it), installed and run there."""

import json
import os
import subprocess
import sys
import zipfile
from pathlib import Path

import kelvash

from conftest import PACKAGE


def test_wheel_builds_installs_and_runs_in_a_fresh_environment(samples, tmp_path):
    venv = tmp_path / "venv"
    subprocess.run([sys.executable, "-m", "venv", str(venv)], check=True)
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "KELVASH_LIBRARY")}
    # Offline, as the README installs it: the build requirements from Debian's wheels.
    env.update(PIP_NO_INDEX="1", PIP_FIND_LINKS="/usr/share/python-wheels", PIP_DISABLE_PIP_VERSION_CHECK="1",
               KELVASH_CMAKE_BUILD_DIR=str(tmp_path / "cmake"))
    pip = [str(venv / "bin" / "python"), "-m", "pip"]
    built = subprocess.run([*pip, "wheel", "--no-deps", "-w", str(tmp_path / "dist"), str(PACKAGE)], env=env,
                           capture_output=True, text=True)
    assert built.returncode == 0, built.stdout + built.stderr
    [wheel] = (tmp_path / "dist").glob("kelvash-*.whl")
    assert wheel.name.endswith(f"-py3-none-linux_{os.uname().machine}.whl")
    names = zipfile.ZipFile(wheel).namelist()
    assert {"kelvash/libkelvash.so", "kelvash/kelvash-worker", "kelvash/_tables.py", "kelvash/py.typed"} <= set(names)

    subprocess.run([*pip, "install", "-q", str(wheel)], env=env, check=True)
    run = subprocess.run([str(venv / "bin" / "kelvash"), "scan", str(samples), "--json"], env=env, cwd=tmp_path,
                         capture_output=True, text=True)
    assert run.returncode == 1, run.stderr
    want = [dict(r.as_dict(), moved_to=None, move_error=None) for r in kelvash.scan(samples)]
    assert [json.loads(line) for line in run.stdout.splitlines()] == want
    where = subprocess.run([str(venv / "bin" / "python"), "-c", "import kelvash._library as l; print(l.library_path())"],
                           env=env, cwd=tmp_path, capture_output=True, text=True, check=True).stdout.strip()
    assert Path(where).is_relative_to(venv)
    # The installed library's batches run in the worker program installed beside it.
    children = subprocess.run(
        [str(venv / "bin" / "python"), "-c",
         "import os, sys, kelvash; list(kelvash.scan(sys.argv[1])); "
         "print('\\n'.join(os.readlink(f'/proc/{p}/exe') for p in os.listdir('/proc') if p.isdigit() and "
         "open(f'/proc/{p}/stat').read().rsplit(')', 1)[1].split()[1] == str(os.getpid())))", str(samples)],
        env=env, cwd=tmp_path, capture_output=True, text=True, check=True).stdout.split()
    assert str(Path(where).with_name("kelvash-worker")) in children
