# SPDX-License-Identifier: GPL-3.0-or-later
"""The binding to libkelvash.so: its exports through ctypes, the path list blocks its batch and
removal take, and one lock, because the library's settings (the strict check, the thread count)
and its last-error value are the process's, not a call's."""

from __future__ import annotations

import ctypes
import os
import threading
import time
from pathlib import Path
from typing import Callable, List, Optional, Sequence, Tuple

LIBRARY_NAME = "libkelvash.so"
GMEM_MOVEABLE_ZEROINIT = 0x0042
CURRENT_FILE_BYTES = 264
POLL_SECONDS = 0.05


class LibraryNotFound(OSError):
    pass


class BatchRecord(ctypes.Structure):
    """KelvashBatchRecord, field by field as include/Kelvash.h declares it."""

    _fields_ = [
        ("hFileList", ctypes.c_void_p),
        ("phInvalidList", ctypes.POINTER(ctypes.c_void_p)),
        ("bToRecycleBin", ctypes.c_int),
        ("pszDestFolder", ctypes.c_char_p),
        ("hwndOwner", ctypes.c_void_p),
        ("pbResult", ctypes.POINTER(ctypes.c_int)),
        ("pbDone", ctypes.POINTER(ctypes.c_int)),
        ("nCurrent", ctypes.c_int),
        ("nTotal", ctypes.c_int),
        ("szCurrentFile", ctypes.c_char * CURRENT_FILE_BYTES),
        ("pbCancel", ctypes.POINTER(ctypes.c_int)),
    ]


def library_path() -> Path:
    """The library the package loads: $KELVASH_LIBRARY, else the one installed beside this file."""
    named = os.environ.get("KELVASH_LIBRARY")
    path = Path(named) if named else Path(__file__).with_name(LIBRARY_NAME)
    if not path.is_file():
        raise LibraryNotFound(
            f"{path}: no such library; install the package with pip (it builds the library) "
            "or set KELVASH_LIBRARY to a built libkelvash.so"
        )
    return path


def _bind(library: ctypes.CDLL, name: str, restype, argtypes, required: bool = True):
    function = getattr(library, name, None)
    if function is None:
        if required:
            raise LibraryNotFound(f"the library has no {name}")
        return None
    function.restype = restype
    function.argtypes = argtypes
    return function


class Library:
    """One loaded libkelvash.so. Every call that reads files or changes a setting holds `lock`."""

    def __init__(self, path: Path):
        self.path = path
        self._cdll = ctypes.CDLL(str(path))
        c_int, c_void_p, c_char_p = ctypes.c_int, ctypes.c_void_p, ctypes.c_char_p
        self.lock = threading.RLock()
        self.get_last_error = _bind(self._cdll, "KelvashGetLastError", c_int, [])
        self.is_valid_file = _bind(self._cdll, "KelvashIsValidFile", c_int, [c_char_p])
        self.process_files = _bind(self._cdll, "KelvashProcessFiles", ctypes.c_uint, [ctypes.POINTER(BatchRecord)])
        self.remove_files = _bind(self._cdll, "KelvashRemoveFiles", c_int, [c_void_p, c_int, c_char_p])
        self.set_strict_check = _bind(self._cdll, "KelvashSetStrictCheck", c_int, [c_int])
        self.global_alloc = _bind(self._cdll, "GlobalAlloc", c_void_p, [ctypes.c_uint, ctypes.c_size_t])
        self.global_lock = _bind(self._cdll, "GlobalLock", c_void_p, [c_void_p])
        self.global_unlock = _bind(self._cdll, "GlobalUnlock", c_int, [c_void_p])
        self.global_free = _bind(self._cdll, "GlobalFree", c_void_p, [c_void_p])
        # Exports of newer libraries, used when present.
        self.set_thread_count = _bind(self._cdll, "KelvashSetThreadCount", c_int, [c_int], required=False)
        self.get_error_text = _bind(self._cdll, "KelvashGetErrorText", c_char_p, [c_int], required=False)
        self.get_invalid_codes = _bind(
            self._cdll, "KelvashGetInvalidCodes", c_int,
            [ctypes.POINTER(BatchRecord), ctypes.POINTER(c_int), c_int], required=False,
        )

    # --- path list blocks -------------------------------------------------------------------

    def make_list(self, paths: Sequence[bytes]) -> int:
        """A new unlocked path list block of the paths; the caller frees it with free_list."""
        data = b"".join(path + b"\0" for path in paths) + b"\0"
        handle = self.global_alloc(GMEM_MOVEABLE_ZEROINIT, len(data))
        if not handle:
            raise MemoryError("no memory for the list of paths")
        pointer = self.global_lock(handle)
        if not pointer:
            self.global_free(handle)
            raise MemoryError("the list of paths cannot be locked")
        ctypes.memmove(pointer, data, len(data))
        self.global_unlock(handle)
        return handle

    def free_list(self, handle: int) -> None:
        """Unlocks a block until it is unlocked, then frees it."""
        for _ in range(256):
            if not self.global_unlock(handle):
                break
        self.global_free(handle)

    def read_list(self, handle: int) -> List[bytes]:
        pointer = self.global_lock(handle)
        if not pointer:
            raise MemoryError("the library's list of paths cannot be locked")
        try:
            paths = []
            offset = 0
            while True:
                path = ctypes.string_at(pointer + offset)
                if not path:
                    return paths
                paths.append(path)
                offset += len(path) + 1
        finally:
            self.global_unlock(handle)

    # --- reads ------------------------------------------------------------------------------

    def read_one(self, path: bytes) -> int:
        """The code of one file as the dispatch judges it; READ_OK for a name that selects no
        decoder. Call with `lock` held and the strict setting made."""
        if self.is_valid_file(path):
            return 0
        return self.get_last_error()

    def error_text(self, code: int) -> Optional[str]:
        if self.get_error_text is None:
            return None
        text = self.get_error_text(code)
        return text.decode("utf-8", "replace") if text else None

    def run_batch(
        self,
        paths: Sequence[bytes],
        progress: Optional[Callable[[int], None]] = None,
        cancelled: Optional[Callable[[], bool]] = None,
    ) -> Tuple[List[bool], Optional[List[int]]]:
        """Runs KelvashProcessFiles over the paths on a thread of its own, reporting how many
        files are done as the run goes. Returns each path's verdict (True: in the invalid list)
        and, where the library keeps them (KelvashGetInvalidCodes), each path's code, else None.
        Raises KeyboardInterrupt after the library has stopped when `cancelled` asks for it."""
        handle = self.make_list(paths)
        invalid_handle = ctypes.c_void_p(None)
        result, done, cancel = ctypes.c_int(1), ctypes.c_int(0), ctypes.c_int(0)
        record = BatchRecord()
        record.hFileList = handle
        record.phInvalidList = ctypes.pointer(invalid_handle)
        record.pbResult = ctypes.pointer(result)
        record.pbDone = ctypes.pointer(done)
        record.pbCancel = ctypes.pointer(cancel)
        worker = threading.Thread(target=self.process_files, args=(ctypes.byref(record),), daemon=True)
        reported = 0
        interrupted = False
        try:
            worker.start()
            while True:
                try:
                    worker.join(POLL_SECONDS)
                except KeyboardInterrupt:
                    interrupted = True
                if interrupted or (cancelled is not None and cancelled()):
                    cancel.value = 1
                if progress is not None and record.nCurrent > reported:
                    progress(record.nCurrent - reported)
                    reported = record.nCurrent
                if not worker.is_alive():
                    break
        finally:
            # The library reads the list until its done flag is set, which comes before the
            # thread ends: only then may the list go.
            while worker.is_alive():
                time.sleep(POLL_SECONDS)
            self.free_list(handle)
        invalid = []
        if invalid_handle.value:
            try:
                invalid = self.read_list(invalid_handle.value)
            finally:
                self.free_list(invalid_handle.value)
        if cancel.value:
            raise KeyboardInterrupt
        if not result.value:
            raise MemoryError("the library could not deliver the list of invalid files")
        if progress is not None and len(paths) > reported:
            progress(len(paths) - reported)
        # The invalid paths come in list order, each the path as it was listed.
        verdicts = []
        position = 0
        for path in paths:
            hit = position < len(invalid) and invalid[position] == path
            verdicts.append(hit)
            position += hit
        codes = None
        if self.get_invalid_codes is not None and self.get_invalid_codes(ctypes.byref(record), None, 0) == len(paths):
            kept = (ctypes.c_int * max(1, len(paths)))()
            if self.get_invalid_codes(ctypes.byref(record), kept, len(paths)) == len(paths):
                codes = list(kept[: len(paths)])
        return verdicts, codes


_loaded: Optional[Library] = None
_loading = threading.Lock()


def library() -> Library:
    """The process's one library, loaded on first use."""
    global _loaded
    with _loading:
        if _loaded is None:
            _loaded = Library(library_path())
        return _loaded
