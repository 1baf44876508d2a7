# SPDX-License-Identifier: GPL-3.0-or-later
"""The command line: `kelvash scan PATH...` checks files and folders, prints what it found in
one of three formats, and can move the damaged files out of the way.

Exit codes: 0 nothing invalid; 1 something invalid; 2 a usage error or an I/O error (a path
that does not exist, a folder that cannot be listed, a file that could not be read, checked or
moved).
"""

from __future__ import annotations

import argparse
import csv
import json
import os
import sys
import time
from typing import Dict, IO, Iterator, List, Optional

import kelvash

EXIT_CLEAN, EXIT_INVALID, EXIT_ERROR, EXIT_STOPPED = 0, 1, 2, 130
#: The fields of a --json line and the columns of --csv, in this order.
FIELDS = ["path", "status", "valid", "code", "code_name", "reason", "decoder", "moved_to", "move_error"]


def _is_utf8(text: str) -> bool:
    try:
        text.encode("utf-8")
        return True
    except UnicodeEncodeError:
        return False


def _count(n: int, noun: str) -> str:
    return f"{n} {noun}" if n == 1 else f"{n} {noun}s"


def _parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(prog="kelvash", description="Finds damaged image files by decoding them.")
    commands = parser.add_subparsers(dest="command", required=True, metavar="COMMAND")
    scan = commands.add_parser("scan", help="check files and folders", description="Checks files and folders.")
    scan.add_argument("paths", nargs="+", metavar="PATH", help="a file or a folder")
    scan.add_argument("--strict", action="store_true", help="also refuse image data cut short or corrupt")
    scan.add_argument("--threads", type=int, default=0, metavar="N", help="threads of the library (0: all cores)")
    scan.add_argument("--types", metavar="LIST", help="file types a folder search takes, e.g. jpg,png,tif")
    scan.add_argument("--no-recurse", action="store_true", help="do not search subfolders")
    output = scan.add_mutually_exclusive_group()
    output.add_argument("--json", action="store_true", help="one JSON object per file (JSON Lines)")
    output.add_argument("--csv", action="store_true", help="CSV with a header row, one row per file")
    move = scan.add_mutually_exclusive_group()
    move.add_argument("--move-to", metavar="DIR", help="move the invalid files into DIR")
    move.add_argument("--trash", action="store_true", help="move the invalid files to the trash")
    scan.add_argument("--scheduler", metavar="ADDRESS", help="check on a running Dask cluster")
    scan.add_argument(
        "--files-per-task", type=int, default=500, metavar="N", help="files one Dask task checks (default 500)"
    )
    return parser


class _Writer:
    """Writes each file's line in the chosen format as the results come."""

    def __init__(self, style: str, out: IO[str]):
        self.style, self.out = style, out
        if style == "csv":
            self.csv = csv.writer(out, lineterminator="\n")
            self.csv.writerow(FIELDS)

    def write(self, row: Dict[str, object]) -> None:
        if self.style == "json":
            line = json.dumps(row, ensure_ascii=False)
            if not _is_utf8(line):
                # A name that is not UTF-8 (its bytes kept as surrogates): escaped, so the line
                # stays JSON and json.loads gives back the name os.fsencode turns into its bytes.
                line = json.dumps(row)
            self.out.write(line + "\n")
        elif self.style == "csv":
            self.csv.writerow(["" if row[f] is None else str(row[f]).lower() if isinstance(row[f], bool) else row[f]
                               for f in FIELDS])
        elif row["status"] != "valid":
            line = f"{row['path']}: {row['status']}: {row['reason']} ({row['code_name']})"
            if row["moved_to"]:
                line += f"; moved to {row['moved_to']}"
            elif row["move_error"]:
                line += f"; not moved: {row['move_error']}"
            self.out.write(line + "\n")
        self.out.flush()


class _Progress:
    """A progress bar on standard error when it is a terminal (tqdm), else nothing."""

    def __init__(self, total: int):
        self.bar = None
        if sys.stderr.isatty():
            try:
                from tqdm import tqdm
            except ImportError:
                return
            self.bar = tqdm(total=total, unit="file", file=sys.stderr, dynamic_ncols=True, leave=False)

    def __call__(self, count: int) -> None:
        if self.bar is not None:
            self.bar.update(count)

    def close(self) -> None:
        if self.bar is not None:
            self.bar.close()


def _results(args, paths: List[str], progress: _Progress, on_error) -> Iterator[kelvash.Result]:
    if args.scheduler:
        from . import dask as kdask

        yield from kdask.scan_on(
            args.scheduler, paths, strict=args.strict, threads=args.threads, files_per_task=args.files_per_task,
            progress=progress,
        )
    else:
        yield from kelvash.check_files(paths, strict=args.strict, threads=args.threads, progress=progress)


def _scan(args) -> int:
    out = sys.stdout
    style = "json" if args.json else "csv" if args.csv else "text"
    summary_out = sys.stderr if style != "text" else sys.stdout
    try:
        types = kelvash.decoders_of_types(args.types.split(",")) if args.types else None
    except ValueError as error:
        print(f"kelvash: {error}", file=sys.stderr)
        return EXIT_ERROR
    if args.threads < 0 or args.files_per_task < 1:
        print("kelvash: --threads must be 0 or more and --files-per-task 1 or more", file=sys.stderr)
        return EXIT_ERROR
    destination: Optional[str] = None
    if args.move_to:
        destination = os.path.abspath(args.move_to)
        if not os.path.isdir(destination):
            print(f"kelvash: {args.move_to}: the destination folder does not exist", file=sys.stderr)
            return EXIT_ERROR
    errors = 0

    def on_error(error: OSError) -> None:
        nonlocal errors
        errors += 1
        print(f"kelvash: {error.filename}: {error.strerror}", file=sys.stderr)

    started = time.monotonic()
    # The whole list first, so that the progress bar knows its total. The destination is no
    # part of the search: files moved there by an earlier run are not found again.
    paths = list(
        kelvash.gather(
            args.paths, recurse=not args.no_recurse, types=types,
            exclude=[destination] if destination else [], on_error=on_error,
        )
    )
    progress = _Progress(len(paths))
    writer = _Writer(style, out)
    counts = {"valid": 0, "invalid": 0, "unreadable": 0, "unchecked": 0}
    moved = not_moved = 0
    batch: List[kelvash.Result] = []

    def flush() -> None:
        # The invalid files of a batch are moved before the batch is written, so each line
        # says what became of its file.
        nonlocal moved, not_moved
        targets = [r.path for r in batch if r.status == "invalid"] if (destination or args.trash) else []
        removal = {}
        if targets:
            for item in kelvash.remove(targets, to=kelvash.TRASH if args.trash else destination):
                removal[item.path] = item
        for result in batch:
            row: Dict[str, object] = dict(result.as_dict(), moved_to=None, move_error=None)
            item = removal.get(result.path)
            if item is not None:
                if item.moved:
                    moved += 1
                    row["moved_to"] = item.destination
                else:
                    not_moved += 1
                    row["move_error"] = item.reason
            writer.write(row)
        batch.clear()

    try:
        for result in _results(args, paths, progress, on_error):
            counts[result.status] += 1
            batch.append(result)
            if len(batch) >= kelvash.BATCH_FILES:
                flush()
        flush()
    except KeyboardInterrupt:
        progress.close()
        flush()
        print("kelvash: stopped", file=sys.stderr)
        return EXIT_STOPPED
    finally:
        progress.close()
    seconds = time.monotonic() - started
    checked = sum(counts.values())
    line = (
        f"kelvash: {_count(checked, 'file')} checked in {seconds:.1f} s: {counts['valid']} valid, "
        f"{counts['invalid']} invalid, {counts['unreadable']} could not be read, {counts['unchecked']} not checked"
    )
    if destination or args.trash:
        where = "to the trash" if args.trash else f"to {destination}"
        line += f"; {moved} moved {where}, {not_moved} could not be moved"
    if errors:
        line += f"; {_count(errors, 'path')} could not be searched"
    print(line, file=summary_out)
    if errors or counts["unreadable"] or counts["unchecked"] or not_moved:
        return EXIT_ERROR
    return EXIT_INVALID if counts["invalid"] else EXIT_CLEAN


def main(argv: Optional[List[str]] = None) -> int:
    # File names that are not UTF-8 are written as the bytes they are, as ls writes them.
    for stream in (sys.stdout, sys.stderr):
        if hasattr(stream, "reconfigure"):
            stream.reconfigure(errors="surrogateescape")
    args = _parser().parse_args(argv)
    try:
        if args.command == "scan":
            return _scan(args)
    except kelvash.LibraryNotFound as error:
        print(f"kelvash: {error}", file=sys.stderr)
        return EXIT_ERROR
    except BrokenPipeError:
        return EXIT_ERROR
    except KeyboardInterrupt:
        print("kelvash: stopped", file=sys.stderr)
        return EXIT_STOPPED
    return EXIT_ERROR
