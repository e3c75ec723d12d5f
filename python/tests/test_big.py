"""Products past 2^32 and past 2^64 rows: random access against the pure-Python rank."""

import itertools
import math
import random

import numpy as np
import pytest

import nmcalc
import reference as ref
from test_listing import CASES

HEAVY = [("P", [f"{g}{i}" for i in range(n)], m) for g, n, m in (("A", 5, 4), ("B", 5, 4), ("C", 5, 4), ("D", 10, 6))]
# Groups too large to be listed up front: they are listed block by block.
STREAMED = [("C", range(26), 7), ("P", "ab", 2), ("P", range(11), 7)]
PAST_64 = [("C", range(60), 30), ("C", range(60), 30)]


def test_reference_rank_matches_itertools():
    for name, groups in CASES.items():
        if any(k not in ("P", "C") for k, _, _ in groups):
            continue  # the reference ranks P and C only
        rows = ref.index_rows(groups)
        assert [ref.unrank(groups, k) for k in range(len(rows))] == rows, name
        assert [ref.rank(groups, r) for r in rows[:200]] == list(range(min(200, len(rows)))), name


@pytest.mark.parametrize("groups", [HEAVY, STREAMED, PAST_64], ids=["heavy", "streamed", "past 2^64"])
def test_row_numbers_round_trip(groups):
    p = nmcalc.Product(groups)
    total = math.prod(ref.count(k, len(e), m) for k, e, m in groups)
    assert p.count == total > 2**32
    rng = random.Random(13)
    last = min(total, 2**64) - 1
    ks = [0, 1, 2**32 - 1, 2**32, 2**32 + 1, last - 1, last] + [rng.randrange(last + 1) for _ in range(300)]
    for k in ks:
        idx = ref.unrank(groups, k)
        row = ref.elements(groups, idx)
        assert p[k] == row, k
        assert p.index(row) == k
        assert ref.rank(groups, idx) == k
        if total <= 2**64:
            assert p[k - total] == row


def test_heavy_shape_length():
    assert len(nmcalc.Product(HEAVY)) == 120**3 * 151200


def test_past_2_to_the_64():
    p = nmcalc.Product(PAST_64)
    with pytest.raises(OverflowError, match="more than len\\(\\) can return; p.count holds the exact number"):
        len(p)
    assert bool(p)
    # Rows past 2^64 by their 128-bit numbers, against the pure-Python rank.
    for k in (2**64 - 1, 2**64, 2**64 + 1, 2**100, p.count - 1):
        row = ref.elements(PAST_64, ref.unrank(PAST_64, k))
        assert p[k] == row and p[k - p.count] == row
        assert p.index(row) == k
    assert list(p[2**64 - 2 : 2**64 + 2]) == [ref.elements(PAST_64, ref.unrank(PAST_64, k))
                                               for k in range(2**64 - 2, 2**64 + 2)]
    assert list(p[p.count - 2 :]) == [p[-2], p[-1]]
    got = np.concatenate(list(p.batches(size=3, start=2**100, stop=2**100 + 7)))
    assert got.dtype == p.dtype
    np.testing.assert_array_equal(got, [ref.unrank(PAST_64, k) for k in range(2**100, 2**100 + 7)])
    with pytest.raises(IndexError):
        p[p.count]
    # Listing below 2^64 keeps its threaded path.
    start = 2**64 - 1000
    got = np.concatenate(list(p.batches(size=300, start=start, stop=start + 900, threads=2)))
    np.testing.assert_array_equal(got, [ref.unrank(PAST_64, k) for k in range(start, start + 900)])


def test_past_2_to_the_128():
    groups = PAST_64 + [("C", range(60), 30)]
    p = nmcalc.Product(groups)
    assert p.count > 2**128
    assert p[2**128 - 1] == ref.elements(groups, ref.unrank(groups, 2**128 - 1))
    last = ref.elements(groups, ref.unrank(groups, p.count - 1))
    for bad in (lambda: p[2**128], lambda: p[-1], lambda: p.index(last), lambda: list(p[2**128 :]),
                lambda: p.sample(1, seed=0), lambda: p.shuffled(0)):
        with pytest.raises(OverflowError, match="2\\^128 - 1"):
            bad()


def test_streamed_groups_list_like_itertools():
    # Whole listings of the two streamed groups, then windows of the product
    # across block boundaries (blocks of 4096) and group wraps, on threads.
    for kind, e, m in (STREAMED[0], STREAMED[2]):
        p = nmcalc.Product([(kind, e, m)])
        want = np.fromiter(itertools.chain.from_iterable(ref.pick(kind)(e, m)), np.uint16).reshape(-1, m)
        got = np.concatenate(list(p.batches(size=500000, threads=3)))
        np.testing.assert_array_equal(got, want)
    p = nmcalc.Product(STREAMED)
    inner = 2 * math.perm(11, 7)
    for start in (0, 4095 * inner - 3, inner - 2000, 657799 * inner - 50000):
        stop = start + 50000
        got = np.concatenate(list(p.batches(size=20000, start=start, stop=stop, threads=3)))
        sample = range(0, 50000, 997)
        np.testing.assert_array_equal(got[list(sample)], [ref.unrank(STREAMED, start + i) for i in sample])
        assert list(p[start : start + 3]) == [ref.elements(STREAMED, ref.unrank(STREAMED, start + i)) for i in range(3)]
