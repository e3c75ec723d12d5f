"""Counts the rows of a product that have a property, on Dask worker processes.

The product is cut with Product.split into parts; each part travels to a
worker by pickle (as its groups and row range, never as rows), where it is
listed in numpy batches and counted. The property: the last group's
selection stands in ascending order.

On this machine, a LocalCluster of worker processes:
    python3 examples/dask_count.py --workers 4
On several machines, the same code against a scheduler:
    dask scheduler                                    # on one machine: tcp://HOST:8786
    dask worker tcp://HOST:8786 --nworkers 8 --nthreads 1  # on each machine, nmcalc installed
    python3 examples/dask_count.py --scheduler tcp://HOST:8786
"""

import argparse
import sys
import time

import numpy as np

import nmcalc

SHAPES = {
    # 2.2e9 rows, 3024000 of them ascending: about half a minute on one worker.
    "large": [("P", "abcde", 4), ("P", "vwxyz", 4), ("P", range(10), 6)],
    # 20160 rows, 840 ascending: for tests.
    "small": [("P", "abcd", 3), ("P", range(7), 4)],
}


def ascending_rows(part):
    """The rows of part whose last group's selection ascends."""
    product = part.product
    last = product.columns(len(product.groups) - 1)
    found = 0
    for batch in part.batches(size=1 << 16):
        sel = batch[:, last]
        found += int(np.count_nonzero((sel[:, 1:] > sel[:, :-1]).all(axis=1)))
    return found


def count(client, product, parts):
    """ascending_rows over the whole product, one task per part."""
    return sum(client.gather(client.map(ascending_rows, product.split(parts))))


def main(argv=None):
    from dask.distributed import Client, LocalCluster

    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--scheduler", help="address of a running scheduler (default: a LocalCluster here)")
    ap.add_argument("--workers", type=int, default=4, help="worker processes of the LocalCluster (default 4)")
    ap.add_argument("--parts", type=int, help="tasks, one part each (default: 8 per worker thread)")
    ap.add_argument("--shape", choices=SHAPES, default="large")
    ap.add_argument("--check", action="store_true", help="also count in this process and compare")
    args = ap.parse_args(argv)

    product = nmcalc.Product(SHAPES[args.shape])
    if args.scheduler:
        client = Client(args.scheduler)
        cluster = None
    else:
        cluster = LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True,
                               dashboard_address=":0")
        client = Client(cluster)
    try:
        workers = client.scheduler_info()["workers"]
        # Several parts per worker: a worker that meets a busy core takes fewer.
        parts = args.parts or 8 * sum(w["nthreads"] for w in workers.values())
        start = time.perf_counter()
        found = count(client, product, parts)
        seconds = time.perf_counter() - start
    finally:
        client.close()
        if cluster is not None:
            cluster.close()
    print(f"{found} of {product.count} rows ascend in the last group "
          f"({parts} parts on {len(workers)} workers, {seconds:.2f} s)")
    if args.check:
        alone = ascending_rows(nmcalc.Part(product, 0, product.count))
        print(f"one process: {alone}")
        if alone != found:
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
