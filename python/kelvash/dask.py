# SPDX-License-Identifier: GPL-3.0-or-later
"""Scans on a Dask cluster. The client lists the files (it must see the same storage as the
workers, under the same paths); each task checks a partition of many files with the library
on a worker, which needs this package installed.

    >>> from dask.distributed import Client
    >>> import kelvash.dask
    >>> client = Client("tcp://scheduler:8786")
    >>> frame = kelvash.dask.scan(["/mnt/archive"], files_per_partition=1000)
    >>> frame[frame.status == "invalid"].compute()

Each task's batch runs in the library's worker processes on its Dask worker, so a file that
crashes a decoder costs its verdict, not the Dask worker. status is as kelvash.Result has it:
"unreadable" and "unchecked" files are not invalid and are never moved.
"""

from __future__ import annotations

import os
from typing import Callable, Iterable, Iterator, List, Optional, Sequence, Union

import pandas

import kelvash

#: The columns of the frame, as Result.as_dict names them.
COLUMNS = ["path", "status", "valid", "code", "code_name", "reason", "decoder"]
_DTYPES = {"path": object, "status": object, "valid": bool, "code": "int64", "code_name": object,
           "reason": object, "decoder": object}


def _meta() -> pandas.DataFrame:
    return pandas.DataFrame({c: pandas.Series(dtype=t) for c, t in _DTYPES.items()}, columns=COLUMNS)


def check_partition(paths: Sequence[str], start: int, strict: bool, threads: int) -> pandas.DataFrame:
    """Runs on a worker: one batch of the library over the files, as a frame indexed by each
    file's position in the whole scan."""
    rows = [result.as_dict() for result in kelvash.check_files(paths, strict=strict, threads=threads)]
    frame = pandas.DataFrame(rows, columns=COLUMNS).astype(_DTYPES) if rows else _meta()
    frame.index = pandas.RangeIndex(start, start + len(frame))
    return frame


def partitions(
    paths_or_folders: Union[str, Iterable[str]],
    recurse: bool = True,
    types: Optional[Iterable[str]] = None,
    files_per_partition: int = 500,
) -> List[List[str]]:
    """The scan's files (absolute paths, in the order of kelvash.gather) cut into partitions."""
    if isinstance(paths_or_folders, (str, os.PathLike)):
        paths_or_folders = [paths_or_folders]
    files = [os.path.abspath(path) for path in kelvash.gather(paths_or_folders, recurse, types)]
    return [files[i:i + files_per_partition] for i in range(0, len(files), files_per_partition)]


def scan(
    paths_or_folders: Union[str, Iterable[str]],
    recurse: bool = True,
    types: Optional[Iterable[str]] = None,
    strict: bool = False,
    threads: int = 1,
    files_per_partition: int = 500,
):
    """A Dask DataFrame of the results, one row per file in the order of kelvash.scan, each
    partition of files_per_partition files checked by one task. threads: the library's threads
    within a task (1 suits a worker per core). Computed on the current Dask client."""
    import dask
    import dask.dataframe as dd

    parts = partitions(paths_or_folders, recurse, types, files_per_partition)
    if not parts:
        return dd.from_pandas(_meta(), npartitions=1)
    starts = [0]
    for part in parts:
        starts.append(starts[-1] + len(part))
    check = dask.delayed(check_partition, pure=True)
    tasks = [check(part, start, strict, threads) for part, start in zip(parts, starts)]
    divisions = tuple(starts[:-1]) + (starts[-1] - 1,)
    return dd.from_delayed(tasks, meta=_meta(), divisions=divisions, verify_meta=False)


def scan_on(
    address: str,
    paths: Sequence[str],
    strict: bool = False,
    threads: int = 1,
    files_per_task: int = 500,
    progress: Optional[Callable[[int], None]] = None,
) -> Iterator[kelvash.Result]:
    """Checks a list of files on the cluster whose scheduler is at `address`, yielding the
    results in list order as their tasks end (the command line's --scheduler)."""
    from dask.distributed import Client

    files = [os.path.abspath(path) for path in paths]
    parts = [files[i:i + files_per_task] for i in range(0, len(files), files_per_task)]
    with Client(address) as client:
        futures = [
            client.submit(check_partition, part, i * files_per_task, strict, threads, pure=False)
            for i, part in enumerate(parts)
        ]
        for original, future in zip((paths[i:i + files_per_task] for i in range(0, len(paths), files_per_task)),
                                    futures):
            frame = future.result()
            for path, row in zip(original, frame.itertuples(index=False)):
                yield kelvash.Result(path, bool(row.valid), row.status, int(row.code), row.code_name, row.reason,
                                     row.decoder if isinstance(row.decoder, str) else None)
            if progress is not None:
                progress(len(frame))
