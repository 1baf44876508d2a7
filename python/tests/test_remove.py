# SPDX-License-Identifier: GPL-3.0-or-later
"""remove moves files with the library's removal and says what went where, and what stayed
and why."""

import os
from pathlib import Path

import kelvash


def put(path: Path, text: str) -> Path:
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(text)
    return path


def test_into_a_folder_with_numbered_names_and_what_stays(tmp_path):
    dest = tmp_path / "dest"
    first = put(tmp_path / "a" / "photo.jpg", "first")
    second = put(tmp_path / "b" / "photo.jpg", "second")
    scan = put(tmp_path / "a" / "scan07.gif", "scan")
    put(dest / "scan07.gif", "already there")
    inside = put(dest / "inside.png", "inside")
    folder = tmp_path / "a" / "folder.jpg"
    folder.mkdir()
    paths = [first, second, scan, tmp_path / "gone.bmp", inside, folder, first]
    got = kelvash.remove(paths, to=dest)
    assert [(Path(r.path), r.moved, r.destination and Path(r.destination), r.reason) for r in got] == [
        (first, True, dest / "photo.jpg", None),
        (second, True, dest / "photo1.jpg", None),
        (scan, True, dest / "scan08.gif", None),
        (tmp_path / "gone.bmp", False, None, "File not found"),
        (inside, False, None, "Already in the destination folder"),
        (folder, False, None, "A folder, not a file"),
        (first, False, None, "Listed twice"),
    ]
    assert (dest / "photo1.jpg").read_text() == "second" and (dest / "scan08.gif").read_text() == "scan"
    assert not first.exists() and inside.exists() and folder.is_dir()


def test_a_destination_that_does_not_exist_moves_nothing(tmp_path):
    photo = put(tmp_path / "photo.jpg", "x")
    for to in [tmp_path / "nowhere", photo]:
        [result] = kelvash.remove([photo], to=to)
        assert (result.moved, result.reason) == (False, "The destination folder does not exist")
    assert photo.read_text() == "x" and not (tmp_path / "nowhere").exists()


def test_a_move_the_system_refuses_leaves_the_file_in_place(tmp_path):
    # The destination name is longer than the system's path limit: the library's move fails.
    dest = tmp_path
    while len(str(dest)) < 3900:
        dest = dest / ("d" * 200)
    dest.mkdir(parents=True)
    photo = put(tmp_path / ("p" * 240 + ".jpg"), "x")
    small = put(tmp_path / "small.jpg", "y")
    got = kelvash.remove([photo, small], to=dest)
    assert [(r.moved, r.reason) for r in got] == [(False, "The system refused the move"), (True, None)]
    assert photo.exists() and (dest / "small.jpg").exists()


def test_to_the_trash(tmp_path):
    trash = Path(os.environ["XDG_DATA_HOME"]) / "Trash" / "files"
    photo = put(tmp_path / "trashed-photo.jpg", "x")
    [result] = kelvash.remove([photo], to=kelvash.TRASH)
    assert result.moved and not photo.exists()
    assert Path(result.destination).parent == trash
    assert Path(result.destination).read_text() == "x"
