# SPDX-License-Identifier: GPL-3.0-or-later
"""Files per second of kelvash.dask.scan on local clusters of 1 and of N worker processes (one
thread each), over a folder of photos; prints rows of scripts/bench-python's table. The client's
listing of the folder is part of the time; the workers have loaded the library before it.

    python3 dask_scan.py FOLDER WORKERS
"""

import sys
import time

from dask.distributed import Client, LocalCluster

import kelvash.dask


def main() -> None:
    folder, most = sys.argv[1], int(sys.argv[2])
    files = sum(1 for _ in kelvash.gather([folder]))
    for workers in sorted({1, most}):
        with LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, dashboard_address=None) as cluster:
            with Client(cluster):
                kelvash.dask.scan([folder], files_per_partition=max(1, files // workers)).compute()
                start = time.monotonic()
                frame = kelvash.dask.scan([folder], files_per_partition=max(20, files // (4 * workers))).compute()
                seconds = time.monotonic() - start
        assert len(frame) == files
        plural = "es" if workers > 1 else ""
        print(f"| kelvash.dask.scan, a LocalCluster of {workers} worker process{plural} | {seconds:.2f} "
              f"| {files / seconds:.0f} ({files / seconds / workers:.0f} per worker) |")


if __name__ == "__main__":
    main()
