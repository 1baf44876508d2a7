# SPDX-License-Identifier: GPL-3.0-or-later
"""Kelvash for Python: checks image files by decoding them completely with the validation
library libkelvash.so, and moves the damaged ones out of the way.

    >>> import kelvash
    >>> kelvash.check("holiday.jpg")
    Result(path='holiday.jpg', valid=True, status='valid', code=0, code_name='READ_OK', ...)
    >>> for result in kelvash.scan(["/srv/photos"], types=["jpg", "png"]):
    ...     if not result.valid: print(result.path, result.reason)
    >>> kelvash.remove(["/srv/photos/cut.jpg"], to="/srv/quarantine")

Every verdict is the library's: the package decodes nothing itself.
"""

from __future__ import annotations

import os
import stat
from dataclasses import dataclass
from pathlib import Path
from typing import Callable, Dict, Iterable, Iterator, List, Optional, Sequence, Set, Tuple, Union

from . import _library
from ._library import LibraryNotFound
from ._texts import TEXTS

try:
    from ._tables import CODES, DISPATCH
except ImportError:  # a checkout without a build: read the library's sources themselves
    from ._sources import read_tables

    try:
        CODES, DISPATCH = read_tables(Path(__file__).resolve().parents[2])
    except OSError as _error:
        raise ImportError(
            f"kelvash is neither built (no kelvash/_tables.py) nor in the project's checkout ({_error})"
        ) from None

__all__ = [
    "Result",
    "RemoveResult",
    "TRASH",
    "DECODERS",
    "EXTENSIONS",
    "LibraryNotFound",
    "check",
    "check_files",
    "scan",
    "gather",
    "remove",
    "decoder_for",
    "decoders_of_types",
    "code_name",
    "error_text",
]
__version__ = "1.0.1"

PathLike = Union[str, "os.PathLike[str]"]

#: Extension (upper case, without the dot) to the decoder it selects, in the library's order.
EXTENSIONS: Dict[str, str] = {}
for _extension, _decoder in DISPATCH:
    EXTENSIONS.setdefault(_extension, _decoder)
#: The decoders, named after their read exports: JPG, BMP, PNG, PCX, GIF, TIFF, ...
DECODERS: Tuple[str, ...] = tuple(dict.fromkeys(decoder for _, decoder in DISPATCH))
_NAMES = {name: number for number, name in CODES.items()}
READ_OK = 0
READ_ERR_OPEN = _NAMES.get("READ_ERR_OPEN", 2)
READ_ERR_ACCESS = _NAMES.get("READ_ERR_ACCESS")
#: The codes of a file the library's batch could not judge: its read needed more memory than its
#: budget, or did not end within its deadline (the library's worker processes set both).
UNCHECKED_CODES = frozenset(_NAMES[name] for name in ("READ_ERR_OVER_BUDGET", "READ_ERR_OVER_TIME") if name in _NAMES)

#: Files per batch call: results come out a batch at a time, in the order of the paths.
BATCH_FILES = 256


@dataclass(frozen=True)
class Result:
    """The verdict on one file.

    status is "valid", "invalid" (damaged: its decoder failed, or crashed on it), "unreadable"
    (the system refused to open it or it is gone) or "unchecked" (its read needed more memory
    than its budget or more time than its deadline); the last two say nothing of the file's
    content, and such a file is never moved. code is the library's error code, code_name its
    name in include/Kelvash.h, reason a short text, and decoder the decoder its name selects
    (None: no decoder, counted as valid without being opened).
    """

    path: str
    valid: bool
    status: str
    code: int
    code_name: str
    reason: str
    decoder: Optional[str]

    def as_dict(self) -> Dict[str, object]:
        return {
            "path": self.path,
            "status": self.status,
            "valid": self.valid,
            "code": self.code,
            "code_name": self.code_name,
            "reason": self.reason,
            "decoder": self.decoder,
        }


@dataclass(frozen=True)
class RemoveResult:
    """What remove() did with one file: moved or not, where to, and why not."""

    path: str
    moved: bool
    destination: Optional[str]  # the new path; for the trash the path inside it when found
    reason: Optional[str]  # why it was not moved


class _Trash:
    def __repr__(self) -> str:
        return "kelvash.TRASH"


#: remove(paths, to=TRASH) sends the files to the desktop trash instead of a folder.
TRASH = _Trash()


def code_name(code: int) -> str:
    """The name of an error code, as include/Kelvash.h spells it."""
    return CODES.get(code, f"CODE_{code}")


def error_text(code: int) -> str:
    """A short English text for an error code: the library's own where it has them."""
    text = _library.library().error_text(code)
    if text:
        return text
    return TEXTS.get(code_name(code), f"Error code {code}")


def decoder_for(path: PathLike) -> Optional[str]:
    """The decoder the file's name selects, or None. The extension is the text after the last
    '.' of the name, matched without regard to case."""
    name = os.path.basename(os.fspath(path))
    if "." not in name:
        return None
    return EXTENSIONS.get(name.rsplit(".", 1)[1].upper())


def decoders_of_types(types: Optional[Iterable[str]]) -> Set[str]:
    """The decoders that a list of types names: a decoder's name (jpg, tiff, heif, ...) or any
    extension that selects it (jpeg, tif, heic, ...), case ignored. None: every decoder."""
    if types is None:
        return set(DECODERS)
    chosen = set()
    for kind in types:
        key = kind.strip().lstrip(".").upper()
        if key in DECODERS:
            chosen.add(key)
        elif key in EXTENSIONS:
            chosen.add(EXTENSIONS[key])
        else:
            known = ", ".join(sorted({*DECODERS, *EXTENSIONS}, key=str.lower)).lower()
            raise ValueError(f"unknown file type {kind!r} (known: {known})")
    return chosen


def _raise(error: OSError) -> None:
    raise error


def gather(
    paths_or_folders: Iterable[PathLike],
    recurse: bool = True,
    types: Optional[Iterable[str]] = None,
    exclude: Iterable[PathLike] = (),
    on_error: Callable[[OSError], None] = _raise,
) -> Iterator[str]:
    """The files a scan checks, in a stable order: a named file as it is (whatever its type),
    a folder's files of the chosen types in name order, then its subfolders in name order when
    recurse is set. Each path once; each folder once, however many links lead to it; the
    folders of `exclude` (a move's destination) are left out. A path that does not exist or a
    folder that cannot be listed goes to on_error (which raises unless told otherwise)."""
    wanted = decoders_of_types(types)
    seen_files: Set[str] = set()
    seen_folders: Set[Tuple[int, int]] = set()
    for folder in exclude:
        try:
            status = os.stat(folder)
            seen_folders.add((status.st_dev, status.st_ino))
        except OSError:
            pass

    def take(path: str) -> bool:
        key = os.path.abspath(path)
        if key in seen_files:
            return False
        seen_files.add(key)
        return True

    def walk(folder: str) -> Iterator[str]:
        try:
            status = os.stat(folder)
        except OSError as error:
            on_error(error)
            return
        if (status.st_dev, status.st_ino) in seen_folders:
            return
        seen_folders.add((status.st_dev, status.st_ino))
        try:
            with os.scandir(folder) as entries:
                listed = sorted(entries, key=lambda entry: entry.name)
        except OSError as error:
            on_error(error)
            return
        folders = []
        for entry in listed:
            try:
                is_folder = entry.is_dir()
            except OSError:
                is_folder = False
            if is_folder:
                folders.append(entry.path)
            elif decoder_for(entry.name) in wanted and take(entry.path):
                yield entry.path
        if recurse:
            for sub in folders:
                yield from walk(sub)

    for item in paths_or_folders:
        path = os.fspath(item)
        if os.path.isdir(path):
            yield from walk(path)
        elif os.path.lexists(path):
            if take(path):
                yield path
        else:
            on_error(FileNotFoundError(2, "No such file or directory", path))


def _encode(path: str) -> bytes:
    return os.fsencode(path)


def _make_result(path: str, code: int) -> Result:
    decoder = decoder_for(path)
    name = code_name(code)
    reason = error_text(code)
    status = "valid" if code == READ_OK else "invalid"
    if code == READ_OK and decoder is None:
        reason = "No decoder for this name: not opened, counted as valid"
    elif READ_ERR_ACCESS is not None and code == READ_ERR_ACCESS:
        status = "unreadable"
    elif code in UNCHECKED_CODES:
        status = "unchecked"
    elif code == READ_ERR_OPEN:
        # The code also stands for a format library that refuses the file while opening it;
        # only a file the system itself will not open is left as unread rather than damaged.
        try:
            if not stat.S_ISREG(os.stat(path).st_mode):
                raise OSError(0, "not a regular file")
            os.close(os.open(path, os.O_RDONLY | os.O_NONBLOCK))
            reason = "The file opens, but its format library refuses it"
        except OSError as error:
            status = "unreadable"
            reason = f"{reason} ({error.strerror})"
    return Result(path, status == "valid", status, code, name, reason, decoder)


class _Settings:
    """The library's process-wide settings for the length of one call, then put back."""

    def __init__(self, lib: _library.Library, strict: bool, threads: Optional[int] = None):
        self.lib, self.strict, self.threads = lib, strict, threads

    def __enter__(self):
        self.lib.lock.acquire()
        self.strict_before = self.lib.set_strict_check(1 if self.strict else 0)
        self.threads_before = None
        if self.threads is not None and self.lib.set_thread_count is not None:
            self.threads_before = self.lib.set_thread_count(self.threads)
        return self.lib

    def __exit__(self, *exc):
        if self.threads_before is not None:
            self.lib.set_thread_count(self.threads_before)
        self.lib.set_strict_check(self.strict_before)
        self.lib.lock.release()


def check(path: PathLike, strict: bool = False) -> Result:
    """Checks one file as the library's dispatch judges it, in a batch of one file: in the
    library's worker process where it has one, so that a decoder that crashes on the file
    cannot take this process with it. strict: also refuse image data that is cut short or
    corrupt where the decoder would otherwise fill the gap (JPEG, TIFF, GIF)."""
    [result] = check_files([path], strict=strict, threads=1)
    return result


def _batch_codes(lib: _library.Library, encoded: List[bytes], progress: Optional[Callable[[int], None]]) -> List[int]:
    """The code of every path of one batch, in list order. Call with the settings made."""
    verdicts, codes = lib.run_batch(encoded, progress)
    if codes is not None:
        return codes
    invalid = [path for path, bad in zip(encoded, verdicts) if bad]
    if lib.get_invalid_codes is None:
        # A library that keeps no codes (and has no worker processes): one read of each
        # invalid file gives its code.
        again = iter([lib.read_one(path) for path in invalid])
    else:
        # The library could not keep the codes: the invalid files once more in a batch of their
        # own, never read in this process, which a file that crashed a worker would end.
        _, kept = lib.run_batch(invalid) if invalid else ([], [])
        if kept is None:
            raise MemoryError("the library could not keep the codes of the files")
        again = iter(kept)
    # A file that changed between the batch and its second read has the second verdict.
    return [next(again) if bad else READ_OK for bad in verdicts]


def check_files(
    paths: Iterable[PathLike],
    strict: bool = False,
    threads: int = 0,
    progress: Optional[Callable[[int], None]] = None,
) -> Iterator[Result]:
    """Checks the files as listed (no folder search, every path as it is) with the library's
    batch (in its worker processes where it has them), yielding one Result per path in list
    order, a batch of files at a time. threads: how many threads the batch uses (0: one per
    logical processor) where the library has threads; otherwise one. progress(n) is told of
    every n files done as the batch goes."""
    lib = _library.library()
    chunk_files = BATCH_FILES
    if lib.set_thread_count is not None:
        chunk_files = max(BATCH_FILES, 32 * (threads or os.cpu_count() or 1))

    def run(texts: List[str]) -> List[Result]:
        encoded = [_encode(text) for text in texts]
        with _Settings(lib, strict, threads):
            codes = _batch_codes(lib, encoded, progress)
        return [_make_result(text, code) for text, code in zip(texts, codes)]

    pending: List[str] = []
    for path in paths:
        pending.append(os.fspath(path))
        if len(pending) == chunk_files:
            yield from run(pending)
            pending = []
    if pending:
        yield from run(pending)


def scan(
    paths_or_folders: Union[PathLike, Iterable[PathLike]],
    recurse: bool = True,
    types: Optional[Iterable[str]] = None,
    strict: bool = False,
    threads: int = 0,
    *,
    exclude: Iterable[PathLike] = (),
    on_error: Callable[[OSError], None] = _raise,
    progress: Optional[Callable[[int], None]] = None,
) -> Iterator[Result]:
    """Checks the files that gather(paths_or_folders, recurse, types, exclude, on_error) lists,
    yielding one Result per file in that order as check_files does."""
    if isinstance(paths_or_folders, (str, os.PathLike)):
        paths_or_folders = [paths_or_folders]
    files = gather(paths_or_folders, recurse, types, exclude, on_error)
    return check_files(files, strict, threads, progress)


def _snapshot(folder: str) -> Dict[str, Tuple[int, int, int]]:
    """Names in a folder with their (device, inode, size)."""
    names = {}
    try:
        with os.scandir(folder) as entries:
            for entry in entries:
                try:
                    status = entry.stat(follow_symlinks=False)
                except OSError:
                    continue
                names[entry.name] = (status.st_dev, status.st_ino, status.st_size)
    except OSError:
        pass
    return names


def _why_not_moved(path: str, folder: Optional[str]) -> str:
    if not os.path.lexists(path):
        return "File not found"
    if not os.access(os.path.dirname(os.path.abspath(path)), os.W_OK | os.X_OK):
        return "Permission denied: the file cannot leave its folder"
    if folder is not None and not os.access(folder, os.W_OK | os.X_OK):
        return "Permission denied: the destination folder cannot be written"
    return "The system refused the move" if folder is not None else "The trash refused the file"


def _trash_folder() -> str:
    data = os.environ.get("XDG_DATA_HOME") or os.path.join(os.path.expanduser("~"), ".local", "share")
    return os.path.join(data, "Trash", "files")


def remove(paths: Iterable[PathLike], to: Union[PathLike, _Trash]) -> List[RemoveResult]:
    """Moves files out of the way with the library's removal: into the folder `to` under
    unclashing numbered names (photo.jpg, photo1.jpg, ...), or with to=TRASH into the desktop
    trash. Nothing is deleted. Returns one RemoveResult per path, in order. Left where they are:
    a path that does not exist, a folder, a path listed twice, and a file that already lies in
    the destination folder (it would only be renamed)."""
    to_trash = to is TRASH
    folder = None if to_trash else os.path.abspath(os.fspath(to))  # type: ignore[arg-type]
    results: Dict[int, RemoveResult] = {}
    listed: List[Tuple[int, str, Tuple[int, int, int]]] = []
    seen: Set[str] = set()
    items = [os.fspath(path) for path in paths]
    folder_id = None
    if folder is not None:
        try:
            status = os.stat(folder)
            if stat.S_ISDIR(status.st_mode):
                folder_id = (status.st_dev, status.st_ino)
        except OSError:
            pass
    for index, path in enumerate(items):
        key = os.path.abspath(path)
        reason = None
        try:
            status = os.lstat(path)
        except OSError:
            status = None
            reason = "File not found"
        if status is not None:
            parent = os.stat(os.path.dirname(key))
            if os.path.isdir(path):
                reason = "A folder, not a file"
            elif key in seen:
                reason = "Listed twice"
            elif folder is not None and folder_id is None:
                reason = "The destination folder does not exist"
            elif folder_id == (parent.st_dev, parent.st_ino):
                reason = "Already in the destination folder"
        if reason is not None:
            results[index] = RemoveResult(path, False, None, reason)
            continue
        seen.add(key)
        listed.append((index, path, (status.st_dev, status.st_ino, status.st_size)))

    if listed:
        target = _trash_folder() if to_trash else folder
        before = _snapshot(target)
        lib = _library.library()
        handle = lib.make_list([_encode(path) for _, path, _ in listed])
        try:
            with lib.lock:
                lib.remove_files(handle, 1 if to_trash else 0, None if to_trash else _encode(folder))
        finally:
            lib.free_list(handle)
        arrived = {name: ident for name, ident in _snapshot(target).items() if before.get(name) != ident}
        for index, path, ident in listed:
            if os.path.lexists(path):
                results[index] = RemoveResult(path, False, None, _why_not_moved(path, folder))
                continue
            # A move within one file system keeps the inode; a copy to another keeps the size.
            name = next((n for n, got in arrived.items() if got[:2] == ident[:2]), None)
            if name is None:
                name = next((n for n, got in arrived.items() if got[2] == ident[2]), None)
            if name is not None:
                del arrived[name]
                destination: Optional[str] = os.path.join(target, name)
            else:
                destination = None if not to_trash else "trash"
            results[index] = RemoveResult(path, True, destination, None)
    return [results[index] for index in range(len(items))]
