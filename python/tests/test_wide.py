"""Samples and shuffled views against the oracle of tests/wide_oracle.py (its
generator, sampler and Feistel order written in Python), rows by the
pure-Python rank of reference.py."""

import math
import os
import pickle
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


# One group of 2^64 selections or more of each kind, beside the oracle's shape
# of it (MP and MC with equal elements side by side, so that the oracle's first
# positions are theirs). Each with a count below 2^128.
WIDE = {
    "P(30,20)": ([("P", range(30), 20)], [("P", 30, 20)]),
    "C(70,35)": ([("P", "xyz", 2), ("C", range(70), 35)], [("P", 3, 2), ("C", 70, 35)]),
    "R(35,34)": ([("R", range(35), 34), ("C", "abcd", 2)], [("R", 35, 34), ("C", 4, 2)]),
    "T(2,64)": ([("T", "ab", 64)], [("T", 2, 64)]),
    "T(3,70), uint16": ([("T", "abc", 70), ("P", range(300), 2)], [("T", 3, 70), ("P", 300, 2)]),
    "MP(80,80)": ([("MP", "a" * 40 + "b" * 40, 80)], [("MP", (40, 40), 80)]),
    "MC(136,68)": ([("C", "ab", 1), ("MC", [i for i in range(68) for _ in (0, 1)], 68)],
                   [("C", 2, 1), ("MC", (2,) * 68, 68)]),
}


def oracle_rows(groups, shape, numbers):
    """Rows by the oracle's unrank, as element tuples and as index lists."""
    elems = [list(e) for _, e, m in groups for _ in range(m)]
    idx = [oracle.product_unrank(shape, k) for k in numbers]
    return [tuple(elems[c][i] for c, i in enumerate(row)) for row in idx], idx


@pytest.fixture(params=list(WIDE), ids=list(WIDE))
def wide(request):
    groups, shape = WIDE[request.param]
    return nmcalc.Product(groups), groups, shape


def test_wide_groups_count_unrank_and_rank_as_the_oracle(wide):
    p, groups, shape = wide
    count = oracle.product_count(shape)
    assert count >= 2**64 and p.count == count
    assert p.totals == tuple(oracle.group_count(*g) for g in shape)
    ks = oracle.edges(count)
    assert 2**64 - 1 in ks and count - 1 in ks
    want, _ = oracle_rows(groups, shape, ks)
    for k, row in zip(ks, want):
        assert p[k] == row, k
        assert p[k - count] == row
        assert p.index(row) == k and row in p
    with pytest.raises(IndexError):
        p[count]
    with pytest.raises(IndexError):
        p[-count - 1]
    with pytest.raises(OverflowError, match="len"):
        len(p)
    assert bool(p) and p.index(p[0]) == 0


@pytest.mark.parametrize("where", ["2^64", "end"])
def test_wide_groups_list_slices_and_batches_as_the_oracle(wide, where):
    p, groups, shape = wide
    start = 2**64 - 5 if where == "2^64" else p.count - 9
    stop = min(start + 9, p.count)
    want, idx = oracle_rows(groups, shape, range(start, stop))
    assert list(p[start:stop]) == want
    if where == "end":
        assert list(p[start - p.count:]) == want
    got = list(p.batches(size=4, start=start, stop=stop))
    assert [len(b) for b in got] == [min(4, stop - s) for s in range(start, stop, 4)]
    assert all(b.dtype == p.dtype for b in got)
    np.testing.assert_array_equal(np.concatenate(got), idx)
    assert p.take(np.concatenate(got)) == want
    first, _ = oracle_rows(groups, shape, range(3))
    it = iter(p)
    assert [next(it) for _ in range(3)] == first


@pytest.mark.parametrize("threads", [1, 4, 0])
def test_wide_group_batches_on_threads(threads):
    # Batches of several pieces each, across 2^64, every row against p[k].
    groups = [("T", "abc", 70), ("P", range(300), 2)]
    p = nmcalc.Product(groups)
    start = 2**64 - 7000
    got = np.concatenate(list(p.batches(size=9000, start=start, stop=start + 14000, threads=threads)))
    assert got.shape == (14000, p.width)
    assert p.take(got) == [p[k] for k in range(start, start + 14000)]
    _, idx = oracle_rows(groups, WIDE["T(3,70), uint16"][1], [start, 2**64, start + 13999])
    np.testing.assert_array_equal(got[[0, 7000, 13999]], idx)


def test_wide_groups_sample_and_shuffled_view_as_the_oracle(wide):
    p, groups, shape = wide
    for k, seed in ((6, 0), (3, 2**64 - 1)):
        got = p.sample(k, seed=seed)
        assert got == oracle_rows(groups, shape, oracle.sample(p.count, k, seed))[0]
        assert len(set(got)) == k and p.sample(k, seed) == got
    v = p.shuffled(11)
    assert v.count == p.count
    positions = oracle.edges(p.count)
    for i in positions:
        assert v[i] == p[oracle.shuffled(p.count, 11, i)], i
    assert v[-1] == v[p.count - 1]
    lo = min(2**64 - 2, p.count - 4)
    assert list(v[lo:lo + 4]) == [v[i] for i in range(lo, lo + 4)]
    got = np.concatenate(list(v.batches(size=3, start=lo, stop=lo + 4)))
    np.testing.assert_array_equal(got, oracle_rows(groups, shape, [oracle.shuffled(p.count, 11, i)
                                                                   for i in range(lo, lo + 4)])[1])


def test_wide_groups_past_2_to_the_128_rows():
    # P(30,20)^2: rows to 2^128 - 1 by number, the rest refused.
    groups = [("P", range(30), 20), ("P", range(30), 20)]
    shape = [("P", 30, 20), ("P", 30, 20)]
    p = nmcalc.Product(groups)
    assert p.count == math.perm(30, 20) ** 2 > 2**128
    last = 2**128 - 1
    want, idx = oracle_rows(groups, shape, [last - 2, last - 1, last])
    assert p[last] == want[2] and p.index(want[2]) == last
    with pytest.raises(OverflowError, match="2\\^128 - 1"):
        p[last + 1]
    it = p[last - 2:]
    assert [next(it), next(it)] == want[:2]
    with pytest.raises(OverflowError, match="stops before row 2\\^128 - 1"):
        next(it)
    batches = p.batches(size=5, start=last - 2)
    np.testing.assert_array_equal(next(batches), idx[:2])
    with pytest.raises(OverflowError, match="stops before row 2\\^128 - 1"):
        next(batches)
    for bad in (lambda: p.sample(1, seed=0), lambda: p.shuffled(0), lambda: p.split(2)):
        with pytest.raises(OverflowError):
            bad()


def test_wide_groups_make_parts():
    p = nmcalc.Product([("P", range(30), 20)])
    parts = p.split(3)
    assert [part.start for part in parts[1:]] == [part.stop for part in parts[:-1]] and parts[-1].stop == p.count
    assert list(nmcalc.Part(p, 0, 3)) == [p[0], p[1], p[2]]
    assert "P(30,20)" in repr(p) and p.columns(0) == slice(0, 20, 1)
    again = pickle.loads(pickle.dumps(p))
    assert again == p and again[2**80] == p[2**80]


def test_wide_group_beside_a_group_of_no_selection():
    p = nmcalc.Product([("P", range(30), 20), ("C", "ab", 3)])
    assert p.count == len(p) == 0 and not p
    assert list(p) == [] and list(p.batches(threads=2)) == [] and p.sample(0, seed=1) == []
    assert list(p.shuffled(1)) == [] and len(p.shuffled(1)) == 0
    with pytest.raises(IndexError):
        p[0]
