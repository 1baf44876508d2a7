# SPDX-License-Identifier: GPL-3.0-or-later
"""The package's batches run in the library's worker processes: a file whose decoder crashes
is invalid and leaves the interpreter (and a Dask worker) running; a file that could not be
judged within its memory budget is "unchecked", never moved; a stop during a hung read ends
the scan; codes the library could not keep come from a batch again, never from a read in the
interpreter. The library starts the worker program found beside itself, so the misbehaving
worker of these tests lies beside a copy of the library."""

import json
import os
import shutil
import signal
import subprocess
import sys
import textwrap
import time
from pathlib import Path

import pytest

import kelvash

from conftest import BIN, run_cli

# The worker's side of the library's protocol (validation/WorkerProtocol.h), natively: a hello,
# then per request a header (path bytes, flags, budget) and the path, which it counts as taken in
# the page it shares with the batch (descriptor 3) before the read, and one reply (code, flags).
# What it does with a file its name says.
MISBEHAVING_WORKER = textwrap.dedent('''\
    #!{python}
    import mmap, os, struct, sys, time

    state = mmap.mmap(3, 4096)
    taken = 0

    def read(n):
        data = b""
        while len(data) < n:
            chunk = os.read(0, n - len(data))
            if not chunk:
                sys.exit(0)
            data += chunk
        return data

    os.write(1, struct.pack("=I", 0x4B57524B))
    while True:
        length, flags, budget = struct.unpack("=IIQ", read(16))
        name = os.path.basename(read(length))
        taken += 1
        struct.pack_into("=I", state, 0, taken)
        if name.startswith(b"crash"):
            os.abort()  # as a decoder that crashes on the file
        if name.startswith(b"memory"):
            os._exit(71)  # as the worker does when a read ran out of memory
        if name.startswith(b"hang"):
            open(os.environ["KELVASH_TEST_HUNG"], "w").close()
            time.sleep(3600)
        os.write(1, struct.pack("=iI", 0, 0))
''')


@pytest.fixture()
def misbehaving(tmp_path):
    """(environment whose library has the misbehaving worker beside it, folder of files)."""
    library = tmp_path / "lib"
    library.mkdir()
    shutil.copy2(BIN / "libkelvash.so", library / "libkelvash.so")
    worker = library / "kelvash-worker"
    worker.write_text(MISBEHAVING_WORKER.format(python=sys.executable))
    worker.chmod(0o755)
    files = tmp_path / "files"
    files.mkdir()
    for name in ["a-good.jpg", "crash.jpg", "memory.png", "z-good.gif"]:
        (files / name).write_bytes(b"not read by this worker")
    env = dict(os.environ, KELVASH_LIBRARY=str(library / "libkelvash.so"),
               KELVASH_TEST_HUNG=str(tmp_path / "hung"))
    return env, files


def worker_children():
    """The programs of this process's child processes."""
    programs = []
    for entry in Path("/proc").iterdir():
        try:
            fields = (entry / "stat").read_text().rsplit(")", 1)[1].split()
            if entry.name.isdigit() and int(fields[1]) == os.getpid():
                programs.append(os.readlink(entry / "exe"))
        except (OSError, IndexError, ValueError):
            continue
    return programs


def test_batches_and_single_checks_run_in_the_worker_beside_the_library(samples):
    list(kelvash.scan(samples))
    kelvash.check(samples / "good.jpg")
    # The library keeps its idle workers for the next batch.
    assert str(BIN / "kelvash-worker") in worker_children()


def test_crash_and_memory_get_their_codes_and_the_interpreter_lives(misbehaving):
    env, files = misbehaving
    names = sorted(p.name for p in files.iterdir())
    script = textwrap.dedent('''\
        import json, sys, kelvash
        results = [r.as_dict() for r in kelvash.check_files(sys.argv[2:], threads=2)]
        results.append(kelvash.check(sys.argv[1]).as_dict())
        print(json.dumps(results))
    ''')
    run = subprocess.run([sys.executable, "-c", script, str(files / "crash.jpg"), *(str(files / n) for n in names)],
                         env=env, capture_output=True, text=True, timeout=300)
    assert run.returncode == 0, run.stderr
    got = [(Path(r["path"]).name, r["status"], r["valid"], r["code_name"], r["reason"]) for r in json.loads(run.stdout)]
    crashed = ("crash.jpg", "invalid", False, "READ_ERR_DECODER_FAILED", "The format's decoder failed on this file")
    assert got == [
        ("a-good.jpg", "valid", True, "READ_OK", kelvash.error_text(0)),
        crashed,
        ("memory.png", "unchecked", False, "READ_ERR_OVER_BUDGET",
         "Not checked: the read needs more memory than its budget"),
        ("z-good.gif", "valid", True, "READ_OK", kelvash.error_text(0)),
        crashed,
    ]


def test_command_line_counts_the_unchecked_and_moves_only_the_invalid(misbehaving, tmp_path):
    env, files = misbehaving
    quarantine = tmp_path / "quarantine"
    quarantine.mkdir()
    run = run_cli("scan", files, "--move-to", quarantine, env=env)
    assert run.returncode == 2, run.stderr  # a file not checked is not a clean scan
    lines = run.stdout.splitlines()
    assert lines[:-1] == [
        f"{files / 'crash.jpg'}: invalid: The format's decoder failed on this file (READ_ERR_DECODER_FAILED); "
        f"moved to {quarantine / 'crash.jpg'}",
        f"{files / 'memory.png'}: unchecked: Not checked: the read needs more memory than its budget "
        "(READ_ERR_OVER_BUDGET)",
    ]
    assert ": 2 valid, 1 invalid, 0 could not be read, 1 not checked; 1 moved to " in lines[-1]
    assert sorted(p.name for p in files.iterdir()) == ["a-good.jpg", "memory.png", "z-good.gif"]

    run = run_cli("scan", files / "memory.png", "--json", "--trash", env=env)
    [row] = [json.loads(line) for line in run.stdout.splitlines()]
    assert (row["status"], row["code"], row["moved_to"], row["move_error"]) == ("unchecked", 31, None, None)
    assert (files / "memory.png").exists()


def test_a_stop_during_a_hung_read_ends_the_scan(misbehaving, tmp_path):
    env, files = misbehaving
    (files / "hang.jpg").write_bytes(b"never answered")
    scan = subprocess.Popen([sys.executable, "-m", "kelvash", "scan", str(files / "hang.jpg")], env=env,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        deadline = time.monotonic() + 60
        while not (tmp_path / "hung").exists():
            assert time.monotonic() < deadline and scan.poll() is None, "the worker never took the file"
            time.sleep(0.05)
        scan.send_signal(signal.SIGINT)
        _, errors = scan.communicate(timeout=30)
    finally:
        scan.kill()
        scan.wait()
    assert scan.returncode == 130, errors
    assert "kelvash: stopped" in errors


def test_a_dask_worker_survives_a_crashing_file(misbehaving, monkeypatch):
    distributed = pytest.importorskip("dask.distributed")
    import kelvash.dask

    env, files = misbehaving
    monkeypatch.setenv("KELVASH_LIBRARY", env["KELVASH_LIBRARY"])
    with distributed.LocalCluster(n_workers=1, threads_per_worker=1, processes=True,
                                  dashboard_address=None) as cluster:
        with distributed.Client(cluster) as client:
            before = client.run(os.getpid)
            frame = kelvash.dask.scan([files], files_per_partition=2).compute()
            assert client.run(os.getpid) == before
    assert [(Path(p).name, s, c) for p, s, c in zip(frame.path, frame.status, frame.code)] == [
        ("a-good.jpg", "valid", 0), ("crash.jpg", "invalid", 30), ("memory.png", "unchecked", 31),
        ("z-good.gif", "valid", 0),
    ]


def test_codes_the_library_could_not_keep_come_from_a_second_batch_not_from_this_process(samples, monkeypatch):
    want = [(r.path, r.code) for r in kelvash.scan(samples)]
    lib = kelvash._library.library()
    real = lib.get_invalid_codes
    runs = []

    def first_run_kept_nothing(record, codes, count):
        if codes is None:  # each run asks for the count first
            runs.append(count)
        return -1 if len(runs) == 1 else real(record, codes, count)

    def no_read_in_this_process(path):
        raise AssertionError(f"{path} read in the interpreter's process")

    monkeypatch.setattr(lib, "get_invalid_codes", first_run_kept_nothing)
    monkeypatch.setattr(lib, "read_one", no_read_in_this_process)
    assert [(r.path, r.code) for r in kelvash.scan(samples)] == want
    assert len(runs) == 2, "one batch, then one of its invalid files"
