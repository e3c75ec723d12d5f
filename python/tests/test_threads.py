"""Long calls let other Python threads run: the library's part of them runs
with the GIL released."""

import sys
import threading
import time

import nmcalc


def ticks_during(call):
    """The times a busy Python thread ticked while call() ran, as fractions
    of the call's span, and how long it took."""
    ticks, stop = [], threading.Event()

    def tick():
        while not stop.is_set():
            ticks.append(time.perf_counter())

    old = sys.getswitchinterval()
    sys.setswitchinterval(0.001)
    t = threading.Thread(target=tick)
    t.start()
    try:
        while not ticks:
            time.sleep(0.001)
        start = time.perf_counter()
        call()
        end = time.perf_counter()
    finally:
        stop.set()
        t.join()
        sys.setswitchinterval(old)
    return [(x - start) / (end - start) for x in ticks if start < x < end], end - start


def test_sample_of_multiset_rows_lets_another_thread_run():
    # 200000 rows by number: hundreds of milliseconds, most of them in the library.
    p = nmcalc.Product([("MP", "aabbccdd", 8), ("T", range(10), 3)])
    rows = []
    inside, took = ticks_during(lambda: rows.extend(p.sample(200000, seed=1)))
    assert len(rows) == 200000 and len(set(rows)) == 200000
    assert took > 0.05, "the call is too short to show anything"
    # Held throughout, the GIL would let the other thread tick only at the call's edges
    # (a switch interval on each side); released, it ticks all along.
    assert any(0.25 < f < 0.75 for f in inside), (took, len(inside))
