"""Samples and shuffled views against the oracle of tests/wide_oracle.py (its
generator, sampler and Feistel order written in Python), rows by the
pure-Python rank of reference.py."""

import math
import os
import sys

import numpy as np
import pytest

import nmcalc
import reference as ref

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests"))
import wide_oracle as oracle  # noqa: E402

SMALL = [("P", "abcd", 2), ("C", range(5), 3)]
PAST_64 = [("C", range(60), 30), ("C", "abcdefghij", 4), ("P", range(12), 5)]  # about 2.4 * 10^24 rows


def rows_of(groups, numbers):
    return [ref.elements(groups, ref.unrank(groups, k)) for k in numbers]


@pytest.mark.parametrize("groups,k,seed", [(SMALL, 5, 0), (SMALL, 120, 3), (PAST_64, 40, 2**64 - 1), (PAST_64, 1, 9)])
def test_sample_matches_the_oracle(groups, k, seed):
    p = nmcalc.Product(groups)
    got = p.sample(k, seed=seed)
    assert got == rows_of(groups, oracle.sample(p.count, k, seed))
    assert len(set(got)) == k and got == p.sample(k, seed)


def test_sample_without_a_seed_is_still_a_sample():
    p = nmcalc.Product(SMALL)
    rows = p.sample(len(rows_of(SMALL, range(120))))
    assert sorted(rows) == sorted(p)
    assert p.sample(0) == []


def test_shuffled_view_matches_the_oracle():
    p = nmcalc.Product(PAST_64)
    v = p.shuffled(42)
    assert v.count == p.count and v.seed == 42
    for i in (0, 1, 2**64 - 1, 2**64, 2**80, p.count - 1):
        assert v[i] == p[oracle.shuffled(p.count, 42, i)]
    assert v[-1] == v[p.count - 1]
    assert list(v[2**64 - 1 : 2**64 + 2]) == [v[2**64 - 1], v[2**64], v[2**64 + 1]]
    got = np.concatenate(list(v.batches(size=2, start=2**70, stop=2**70 + 5)))
    assert got.dtype == p.dtype
    want = [ref.unrank(PAST_64, oracle.shuffled(p.count, 42, i)) for i in range(2**70, 2**70 + 5)]
    np.testing.assert_array_equal(got, want)
    with pytest.raises(OverflowError, match="len"):
        len(v)
    with pytest.raises(IndexError):
        v[p.count]


def test_shuffled_view_lists_every_row_once():
    p = nmcalc.Product(SMALL)
    v = p.shuffled(5)
    rows = list(v)
    assert len(v) == len(rows) == 120
    assert sorted(rows) == sorted(p) and rows != list(p)
    assert rows != list(p.shuffled(6))
    assert list(v[10:20]) == rows[10:20] and list(v[-3:]) == rows[-3:]
    batches = list(v.batches(size=50))
    assert [len(b) for b in batches] == [50, 50, 20]
    assert p.take(np.concatenate(batches)) == rows
    one = nmcalc.Product([("C", "a", 1)])
    assert list(one.shuffled(0)) == [("a",)]


@pytest.mark.parametrize("groups", [
    [("P", "abcde", 4), ("P", "fghij", 4), ("P", range(10), 6)],  # every group tabled
    [("C", range(3), 0), ("C", range(300), 5), ("P", "abcd", 2)],  # C(300,5): no table; uint16
    [("P", range(257), 2), ("C", "abcdef", 3)],  # indices past a byte
])
@pytest.mark.parametrize("threads", [1, 3, 0])
def test_shuffled_batches_match_the_oracle_on_threads(groups, threads):
    # Enough rows for several pieces a batch; a window that does not start at 0.
    p = nmcalc.Product(groups)
    v = p.shuffled(7)
    start, stop = 1234, 1234 + 9000
    got = list(v.batches(size=6000, start=start, stop=stop, threads=threads))
    assert [len(b) for b in got] == [6000, 3000] and all(b.dtype == p.dtype for b in got)
    want = [ref.unrank(groups, oracle.shuffled(p.count, 7, i)) for i in range(start, stop)]
    np.testing.assert_array_equal(np.concatenate(got), want)


# Group 0 of SATURATED moves every 2^64 rows and more (C(64,32) * P(4,3) rows).
SATURATED = [("C", range(40), 20), ("C", range(64), 32), ("P", "abcd", 3)]
RUN0 = math.comb(64, 32) * 24


@pytest.mark.parametrize("groups,start", [
    (PAST_64, 2**64 - 20000),  # from below 2^64 across it
    (PAST_64, 2**80 + 3),
    (PAST_64, math.comb(60, 30) * 210 * 95040 - 40000),  # up to the last row
    (SATURATED, 5 * RUN0 - 17),  # group 0's selection moves within the batch
    ([("P", range(300), 2), ("C", range(60), 30), ("C", "abcdefgh", 3)], 2**70 + 1),  # uint16
])
@pytest.mark.parametrize("threads", [1, 4])
def test_batches_past_2_to_the_64_match_the_unrank(groups, start, threads):
    p = nmcalc.Product(groups)
    got = np.concatenate(list(p.batches(size=20000, start=start, stop=start + 40000, threads=threads)))
    assert got.shape == (40000, p.width) and got.dtype == p.dtype
    assert p.take(got) == list(p[start:start + 40000])  # rows one 128-bit unrank each
    for i in (0, 16, 17, 39999):
        assert tuple(int(x) for x in got[i]) == tuple(ref.unrank(groups, start + i))


@pytest.mark.parametrize("call,error,named", [
    (lambda p: p.sample(121, seed=1), ValueError, "k = 121"),
    (lambda p: p.sample(-1, seed=1), ValueError, "k must not be negative"),
    (lambda p: p.sample(2.0, seed=1), TypeError, "k must be an integer"),
    (lambda p: p.sample(1, seed=-1), ValueError, "seed"),
    (lambda p: p.sample(1, seed=2**64), ValueError, "seed"),
    (lambda p: p.sample(1, seed=1.5), TypeError, "seed"),
    (lambda p: p.shuffled(None), TypeError, "seed"),
    (lambda p: p.shuffled("7"), TypeError, "seed"),
    (lambda p: p.shuffled(2**64), ValueError, "seed"),
    (lambda p: p.shuffled(1)[0:5:2], ValueError, "step"),
    (lambda p: p.shuffled(1).batches(size=0), ValueError, "size"),
])
def test_bad_arguments_are_named(call, error, named):
    with pytest.raises(error, match=named):
        call(nmcalc.Product(SMALL))


# Kinds beyond P and C through the 128-bit paths: rows past 2^64 and their
# numbers, samples and the shuffled order against the kinds' own listing.
MIXED_PAST_64 = [("T", "01", 40), ("P", range(20), 20), ("MP", "aab", 3)]
MIXED_SMALL = [("MP", "aabc", 3), ("R", "xy", 2), ("MC", "abab", 2)]


def test_other_kinds_past_2_to_the_64():
    p = nmcalc.Product(MIXED_PAST_64)
    assert p.count == 2**40 * math.factorial(20) * 3
    tail = nmcalc.Product(MIXED_PAST_64[1:])
    for k in (2**64 + 1, 2**100 + 12345, p.count - 1):
        row = p[k]
        assert row[:40] == tuple(format(k // tail.count, "040b"))
        assert row[40:] == tail[k % tail.count]
        assert p.index(row) == k


def test_other_kinds_sampled_and_shuffled():
    p = nmcalc.Product(MIXED_SMALL)
    rows = list(p)
    assert sorted(p.shuffled(11)) == sorted(rows)
    sample = p.sample(len(rows) // 2, seed=4)
    assert len(set(sample)) == len(sample) and set(sample) <= set(rows)


# R, MC and T through product128's kind table, rows past 2^64 beside the
# oracle's own unrank of each kind (MC rows as first positions).
RMT = [("R", range(30), 12), ("MC", "aabbccddee", 5), ("T", "xyz", 20)]
RMT_ORACLE = [("R", 30, 12), ("MC", (2, 2, 2, 2, 2), 5), ("T", 3, 20)]


def test_r_mc_t_rows_past_2_to_the_64_as_the_oracle_gives_them():
    p = nmcalc.Product(RMT)
    assert p.count == oracle.product_count(RMT_ORACLE) > 2**64
    for k in (2**64 - 1, 2**64, 2**64 + 1, p.count // 3, p.count - 1):
        idx = oracle.product_unrank(RMT_ORACLE, k)
        want = []
        at = 0
        for (kind, elems, m) in RMT:
            want += [list(elems)[i] for i in idx[at:at + m]]
            at += m
        assert p[k] == tuple(want), k
        assert p.index(p[k]) == k
