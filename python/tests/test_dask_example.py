"""examples/dask_count.py on worker processes, against a count in this process."""

import pathlib
import sys

import pytest

pytest.importorskip("dask", reason="Dask is not installed (Debian: python3-dask)")
distributed = pytest.importorskip("distributed", reason="dask.distributed is not installed (python3-distributed)")

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "examples"))
import dask_count  # noqa: E402

# Debian's tornado under distributed 2022.12.
pytestmark = pytest.mark.filterwarnings("ignore:make_current is deprecated:DeprecationWarning")

import nmcalc  # noqa: E402
import reference as ref  # noqa: E402


def brute_force(groups):
    m = groups[-1][2]
    return sum(1 for row in ref.rows(groups) if list(row[-m:]) == sorted(row[-m:]))


@pytest.fixture(scope="module")
def cluster():
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=":0") as c:
        yield c


def test_parts_counted_on_workers_equal_one_process(cluster):
    groups = dask_count.SHAPES["small"]
    p = nmcalc.Product(groups)
    want = brute_force(groups)
    assert want == 840
    with distributed.Client(cluster) as client:
        assert len(client.scheduler_info()["workers"]) == 2
        for parts in (1, 3, 64):
            assert dask_count.count(client, p, parts) == want, parts
        # Every part was listed in a worker process, not in this one.
        pids = client.run(lambda: __import__("os").getpid())
        assert len(set(pids.values())) == 2 and __import__("os").getpid() not in pids.values()


def test_example_against_a_scheduler_address(cluster, capsys):
    argv = ["--scheduler", cluster.scheduler_address, "--shape", "small", "--parts", "5", "--check"]
    assert dask_count.main(argv) == 0
    out = capsys.readouterr().out
    assert out.startswith("840 of 20160 rows ascend") and "on 2 workers" in out and "one process: 840" in out


def test_example_on_its_own_local_cluster(capsys):
    assert dask_count.main(["--workers", "2", "--shape", "small", "--check"]) == 0
    assert "840 of 20160 rows ascend in the last group (16 parts on 2 workers" in capsys.readouterr().out

