# SPDX-License-Identifier: GPL-3.0-or-later
"""Scans on a local Dask cluster of several worker processes give the local scan's results."""

import json

import pytest

import kelvash

from conftest import run_cli

distributed = pytest.importorskip("dask.distributed")


@pytest.fixture(scope="module")
def cluster():
    with distributed.LocalCluster(n_workers=3, threads_per_worker=1, processes=True,
                                  dashboard_address=None) as cluster:
        with distributed.Client(cluster) as client:
            yield cluster, client


def test_dataframe_equals_the_local_scan(cluster, samples, corpus):
    import kelvash.dask

    _, client = cluster
    local = [r.as_dict() for r in kelvash.scan([samples, corpus])]
    frame = kelvash.dask.scan([samples, corpus], files_per_partition=50)
    assert frame.npartitions == -(-len(local) // 50)
    rows = frame.compute().to_dict("records")
    for row in rows:
        row["decoder"] = row["decoder"] if isinstance(row["decoder"], str) else None
    assert rows == local
    # The work was spread: several worker processes loaded the library and checked files.
    per_worker = client.run(lambda: kelvash._library._loaded is not None)
    assert len(per_worker) == 3 and sum(per_worker.values()) >= 2
    invalid = frame[~frame.valid].compute()
    assert list(invalid.path) == [r["path"] for r in local if not r["valid"]]


def test_command_line_on_the_cluster(cluster, samples, corpus):
    local_cluster, _ = cluster
    local = run_cli("scan", samples, corpus, "--json")
    remote = run_cli("scan", samples, corpus, "--json", "--scheduler", local_cluster.scheduler_address,
                     "--files-per-task", 40)
    assert remote.returncode == local.returncode == 1, remote.stderr
    assert [json.loads(x) for x in remote.stdout.splitlines()] == [json.loads(x) for x in local.stdout.splitlines()]


def test_empty_scan(cluster, tmp_path):
    import kelvash.dask

    assert len(kelvash.dask.scan([tmp_path]).compute()) == 0
