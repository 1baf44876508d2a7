# SPDX-License-Identifier: GPL-3.0-or-later
"""The command line: its three formats, its exit codes, a move, and the progress bar."""

import csv
import io
import json
import os
import pty
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

import kelvash

from conftest import run_cli


def expected_rows(folder, **kw):
    return [dict(r.as_dict(), moved_to=None, move_error=None) for r in kelvash.scan(folder, **kw)]


@pytest.fixture()
def good_only(samples, tmp_path):
    folder = tmp_path / "good"
    folder.mkdir()
    for name in ["good.jpg", "good.png", "notes.txt"]:
        shutil.copy(samples / name, folder)
    return folder


def test_exit_codes(samples, good_only, tmp_path):
    cases = [
        (["scan", good_only], 0),
        (["scan", samples], 1),
        (["scan", good_only, tmp_path / "nothere"], 2),  # what exists is still checked
        (["scan", samples / "good.jpg", "--types", "jpg,doc"], 2),
        (["scan", samples, "--json", "--csv"], 2),
        (["scan", samples, "--move-to", tmp_path / "nowhere"], 2),
        (["scan", samples, "--move-to", tmp_path, "--trash"], 2),
        (["scan"], 2),
        ([], 2),
    ]
    before = sorted(p.name for p in samples.iterdir())
    for args, want in cases:
        got = run_cli(*args)
        assert got.returncode == want, f"{args}: {got.stderr}"
    assert not (tmp_path / "nowhere").exists()
    assert sorted(p.name for p in samples.iterdir()) == before


def test_json_and_csv_carry_every_result(samples):
    want = expected_rows(samples, strict=True)
    run = run_cli("scan", samples, "--json", "--strict")
    assert run.returncode == 1
    assert [json.loads(line) for line in run.stdout.splitlines()] == want
    assert run.stderr.startswith(f"kelvash: {len(want)} files checked")

    run = run_cli("scan", samples, "--csv", "--strict")
    rows = list(csv.DictReader(io.StringIO(run.stdout)))
    assert list(rows[0]) == ["path", "status", "valid", "code", "code_name", "reason", "decoder", "moved_to",
                             "move_error"]
    text = lambda v: "" if v is None else str(v).lower() if isinstance(v, bool) else str(v)
    assert rows == [{k: text(v) for k, v in row.items()} for row in want]


def test_text_names_only_what_is_wrong_and_sums_up(samples):
    run = run_cli("scan", samples)
    lines = run.stdout.splitlines()
    invalid = [r for r in kelvash.scan(samples) if not r.valid]
    assert lines[:-1] == [f"{r.path}: invalid: {r.reason} ({r.code_name})" for r in invalid]
    valid = sum(1 for _ in kelvash.scan(samples)) - len(invalid)
    assert lines[-1].startswith(f"kelvash: {valid + len(invalid)} files checked in ")
    assert lines[-1].endswith(f"s: {valid} valid, {len(invalid)} invalid, 0 could not be read, 0 not checked")


def test_move_into_a_folder_inside_the_scanned_tree(samples, tmp_path):
    tree = tmp_path / "Pictures"
    shutil.copytree(samples, tree)
    dest = tree / "Damaged"
    dest.mkdir()
    invalid = [Path(r.path).name for r in kelvash.scan(tree) if r.status == "invalid"]
    run = run_cli("scan", tree, "--json", "--move-to", dest)
    assert run.returncode == 1, run.stderr
    rows = [json.loads(line) for line in run.stdout.splitlines()]
    moved = {Path(r["path"]).name: r["moved_to"] for r in rows if r["moved_to"]}
    assert moved == {name: str(dest / name) for name in invalid}
    assert sorted(p.name for p in dest.iterdir()) == sorted(invalid)
    assert not any((tree / name).exists() for name in invalid)
    assert f"{len(invalid)} moved to {dest}, 0 could not be moved" in run.stderr
    # The quarantined files are not found again.
    again = run_cli("scan", tree, "--move-to", dest)
    assert again.returncode == 0, again.stdout
    assert sorted(p.name for p in dest.iterdir()) == sorted(invalid)


def test_progress_bar_on_a_terminal_only(samples):
    parent, child = pty.openpty()
    try:
        process = subprocess.Popen([sys.executable, "-m", "kelvash", "scan", str(samples), "--json"],
                                   stdout=subprocess.DEVNULL, stderr=child)
        os.close(child)
        seen = b""
        while True:
            try:
                chunk = os.read(parent, 4096)
            except OSError:
                break
            if not chunk:
                break
            seen += chunk
        assert process.wait(60) == 1
    finally:
        os.close(parent)
    assert b"file/s" in seen or b"files/s" in seen or b"s/file" in seen
    assert "file/s" not in run_cli("scan", samples, "--json").stderr


def test_names_that_are_not_utf8(samples, tmp_path):
    folder = tmp_path / "names"
    folder.mkdir()
    raw = os.path.join(os.fsencode(folder), b"cut-\xff.bmp")
    with open(raw, "wb") as file:
        file.write((samples / "cut-short.bmp").read_bytes())
    run = subprocess.run([sys.executable, "-m", "kelvash", "scan", str(folder), "--json"], capture_output=True)
    assert run.returncode == 1, run.stderr
    [row] = [json.loads(line) for line in run.stdout.splitlines()]
    assert (os.fsencode(row["path"]), row["code_name"]) == (raw, "READ_ERR_READ")
    run = subprocess.run([sys.executable, "-m", "kelvash", "scan", str(folder), "--csv"], capture_output=True)
    assert raw in run.stdout
