# SPDX-License-Identifier: GPL-3.0-or-later
"""check and scan give the library's verdicts, codes and decoders, as ferrow and the sample
writer's report see them."""

import os
import subprocess
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

import pytest

import kelvash
from kelvash import _sources, _texts

from conftest import BIN, REPOSITORY, ferrow_valid


def files_of(*folders):
    return sorted(str(p) for folder in folders for p in Path(folder).iterdir())


@pytest.mark.parametrize("strict", [False, True])
def test_check_and_scan_agree_with_ferrow(samples, corpus, strict):
    paths = files_of(samples, corpus)
    with ThreadPoolExecutor(8) as pool:
        want = dict(zip(paths, pool.map(lambda p: ferrow_valid(p, strict), paths)))
    checked = {p: kelvash.check(p, strict=strict).valid for p in paths}
    scanned = {r.path: r.valid for r in kelvash.scan(paths, strict=strict)}
    assert checked == want
    assert scanned == want
    assert not all(want.values()) and any(want.values())


def test_codes_are_the_libraries(samples):
    # kelvash_samples report: "verdict code name" per file, through the shipped library.
    names = sorted(p.name for p in samples.iterdir())
    report = subprocess.run([str(BIN / "kelvash_samples"), "report", *(str(samples / n) for n in names)],
                            check=True, capture_output=True, text=True).stdout.split("\n")
    want = {n: int(line.split()[1]) for n, line in zip(names, report)}
    for result in kelvash.scan(samples):
        name = Path(result.path).name
        assert (result.code, result.code_name) == (want[name], kelvash.CODES[want[name]]), name
        assert result.status == ("valid" if want[name] == 0 else "invalid"), name
        assert result.reason
    assert kelvash.check(samples / "notes.txt").decoder is None


def test_decoder_table_is_the_dispatch(tmp_path):
    # A missing file is invalid exactly when its name selects a decoder: the library opens it.
    lib = kelvash._library.library()
    for extension, decoder in kelvash.EXTENSIONS.items():
        for spelt in (extension, extension.lower(), extension.capitalize()):
            path = tmp_path / f"missing.{spelt}"
            assert kelvash.decoder_for(path) == decoder
            assert lib.is_valid_file(os.fsencode(path)) == 0, path
    for name in ["missing.txt", "missing", "pics.old/missing", "missing.jpg.bak"]:
        assert kelvash.decoder_for(name) is None
        assert lib.is_valid_file(os.fsencode(tmp_path / name)) == 1, name


def test_every_code_of_the_header_has_a_name_and_a_text():
    codes = _sources.parse_codes((REPOSITORY / "include" / "Kelvash.h").read_text())
    assert kelvash.CODES == codes
    library_text = kelvash._library.library().error_text
    for number, name in codes.items():
        assert name in _texts.TEXTS, f"no text for {name}"
        assert kelvash.error_text(number) == (library_text(number) or _texts.TEXTS[name])
    assert kelvash.code_name(4) == "CODE_4" and kelvash.error_text(4)


def test_files_the_system_will_not_open_are_unreadable_not_damaged(samples, tmp_path):
    header_only = kelvash.check(samples / "header-only.tif")  # opens; libtiff refuses it
    assert (header_only.status, header_only.code_name) == ("invalid", "READ_ERR_OPEN")
    missing = kelvash.check(tmp_path / "gone.jpg")
    assert (missing.status, missing.valid, missing.code_name) == ("unreadable", False, "READ_ERR_OPEN")
    # A file listed, then gone before its batch: a result like any other, not an exception.
    [gone] = kelvash.check_files([tmp_path / "gone.jpg"])
    assert gone == missing
    fifo = tmp_path / "pipe.png"
    os.mkfifo(fifo)
    assert kelvash.check(fifo).status == "unreadable"
    if os.geteuid() != 0:
        locked = tmp_path / "locked.jpg"
        locked.write_bytes((samples / "good.jpg").read_bytes())
        locked.chmod(0)
        assert kelvash.check(locked).status == "unreadable"


def make_tree(root: Path):
    """root/b.jpg, root/a.png, root/c.txt, root/sub/d.gif, root/sub/e.TIF, root/sub/loop -> root."""
    (root / "sub").mkdir(parents=True)
    for name in ["b.jpg", "a.png", "c.txt", "sub/d.gif", "sub/e.TIF"]:
        (root / name).write_bytes(b"x")
    (root / "sub" / "loop").symlink_to(root)
    return root


@pytest.mark.parametrize(
    "recurse, types, want",
    [
        (True, None, ["a.png", "b.jpg", "sub/d.gif", "sub/e.TIF"]),
        (False, None, ["a.png", "b.jpg"]),
        (True, ["JPG", "tif"], ["b.jpg", "sub/e.TIF"]),
        (True, ["gif"], ["sub/d.gif", "b.jpg"]),  # a named file whatever its type
    ],
)
def test_gather_order_types_and_links(tmp_path, recurse, types, want):
    root = make_tree(tmp_path / "tree")
    got = [os.path.relpath(p, root) for p in kelvash.gather([root, root / "b.jpg"], recurse, types)]
    assert got == want


def test_gather_names_files_of_any_type_and_reports_missing_paths(tmp_path):
    root = make_tree(tmp_path / "tree")
    errors = []
    got = list(kelvash.gather([root / "c.txt", root / "nothere", root / "c.txt"], on_error=errors.append))
    assert got == [str(root / "c.txt")]
    assert [e.filename for e in errors] == [str(root / "nothere")]
    with pytest.raises(FileNotFoundError):
        list(kelvash.gather([root / "nothere"]))
    assert list(kelvash.gather([root], exclude=[root / "sub"])) == [str(root / "a.png"), str(root / "b.jpg")]
    with pytest.raises(ValueError, match="unknown file type"):
        list(kelvash.gather([root], types=["jpg", "doc"]))


def test_scan_keeps_gather_order_over_batches(corpus, monkeypatch):
    monkeypatch.setattr(kelvash, "BATCH_FILES", 7)
    want = [kelvash.check(p) for p in kelvash.gather([corpus])]
    for threads in (0, 1, 4):
        assert list(kelvash.scan(corpus, threads=threads)) == want


def test_a_stopped_batch_raises_and_the_next_one_runs(corpus):
    lib = kelvash._library.library()
    paths = [os.fsencode(p) for p in kelvash.gather([corpus])]
    with pytest.raises(KeyboardInterrupt):
        lib.run_batch(paths, cancelled=lambda: True)
    assert [r.code for r in kelvash.check_files(map(os.fsdecode, paths[:20]))] == [
        kelvash.check(os.fsdecode(p)).code for p in paths[:20]
    ]
