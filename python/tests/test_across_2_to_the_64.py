"""Rows and batches from a little below row 2^64 to past it, every row against
an independent oracle: the last group listed whole by itertools, the groups
before it by the unrank of tests/wide_oracle.py (one call per selection of the
last group's run), so the oracle never steps the way the module does."""

import itertools
import operator
import os
import sys

import numpy as np
import pytest

import nmcalc

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests"))
import wide_oracle as oracle  # noqa: E402

# (groups, the oracle's shape of them: MP by the multiplicities of its elements,
# its rows naming each element by its first position).
SHAPES = {
    "T R P, uint8": ([("T", range(10), 15), ("R", "abcd", 2), ("P", range(10), 5)],
                     [("T", 10, 15), ("R", 4, 2), ("P", 10, 5)]),
    "C C P, C(60,30) untabled": ([("C", range(60), 30), ("C", "abcdefghij", 4), ("P", range(12), 5)],
                                 [("C", 60, 30), ("C", 10, 4), ("P", 12, 5)]),
    "P(300,2) first, uint16": ([("P", range(300), 2), ("C", range(60), 30), ("C", range(16), 4)],
                               [("P", 300, 2), ("C", 60, 30), ("C", 16, 4)]),
    "MP T C": ([("MP", "aaabbbcc", 8), ("T", "0123456", 20), ("C", range(12), 6)],
               [("MP", (3, 3, 2), 8), ("T", 7, 20), ("C", 12, 6)]),
    # Group 1's selection holds for C(64,32) * 6720 rows, past 2^64.
    "run past 2^64": ([("C", range(40), 20), ("C", range(64), 32), ("P", range(8), 5)],
                      [("C", 40, 20), ("C", 64, 32), ("P", 8, 5)]),
    # A group of 2^64 selections or more: rows by their numbers.
    "wide group T(3,70)": ([("T", "xyz", 70), ("P", range(20), 3)], [("T", 3, 70), ("P", 20, 3)]),
}

BELOW, ABOVE = 50_000, 90_000  # rows before and after row 2^64


def last_group(kind, n, m):
    if kind == "P":
        return list(itertools.permutations(range(n), m))
    if kind == "C":
        return list(itertools.combinations(range(n), m))
    raise AssertionError(kind)


def oracle_indices(shape, start, stop):
    """Rows start ... stop - 1 as element indices, (stop - start, width)."""
    table = np.array(last_group(*shape[-1]), dtype=np.int64)
    runs = len(table)
    out = []
    for q in range(start // runs, (stop - 1) // runs + 1):
        lo, hi = max(start, q * runs), min(stop, (q + 1) * runs)
        head = np.array(oracle.product_unrank(shape[:-1], q), dtype=np.int64)
        part = table[lo - q * runs : hi - q * runs]
        out.append(np.hstack([np.broadcast_to(head, (len(part), len(head))), part]))
    return np.vstack(out)


def as_elements(groups, idx):
    columns = [list(e) for _, e, m in groups for _ in range(m)]
    return [tuple(columns[c][i] for c, i in enumerate(row)) for row in idx.tolist()]


@pytest.fixture(scope="module", params=list(SHAPES), ids=list(SHAPES))
def across(request):
    groups, shape = SHAPES[request.param]
    p = nmcalc.Product(groups)
    assert p.count == oracle.product_count(shape) > 2**64 + ABOVE
    start, stop = 2**64 - BELOW, 2**64 + ABOVE
    return p, groups, shape, start, stop, oracle_indices(shape, start, stop)


def test_rows_across_2_to_the_64(across):
    p, groups, _, start, stop, want = across
    rows = as_elements(groups, want)
    it = p[start:stop]
    assert operator.length_hint(it) == stop - start
    got = list(itertools.islice(it, 3))
    assert operator.length_hint(it) == stop - start - 3
    got += list(it)
    assert got == rows
    # Started anywhere near it, and as a part's rows.
    for at in (2**64 - 1, 2**64, 2**64 + 1):
        assert list(p[at : at + 3]) == rows[at - start : at - start + 3]
    assert list(nmcalc.Part(p, 2**64 - 7, 2**64 + 7)) == rows[BELOW - 7 : BELOW + 7]


@pytest.mark.parametrize("threads", [1, 4, 0])
def test_batches_across_2_to_the_64(across, threads):
    # 70000 rows a batch: several pieces on several threads, the first batch across 2^64.
    p, _, _, start, stop, want = across
    it = p.batches(size=70_000, start=start, stop=stop, threads=threads)
    assert operator.length_hint(it) == 2
    got = [b.copy() for b in it]
    assert [len(b) for b in got] == [70_000, 70_000] and all(b.dtype == p.dtype for b in got)
    np.testing.assert_array_equal(np.concatenate(got), want)
    # Small batches whose edges fall just either side of 2^64.
    small = np.concatenate(list(p.batches(size=3, start=2**64 - 4, stop=2**64 + 5, threads=threads)))
    np.testing.assert_array_equal(small, want[BELOW - 4 : BELOW + 5])


def test_split_of_2_to_the_64_rows_or_more(across):
    # Every part's first and last rows and its first batch, each against the oracle.
    p, groups, shape, _, _, _ = across
    parts = p.split(3)
    assert parts[0].start == 0 and parts[-1].stop == p.count and sum(part.count for part in parts) == p.count
    for part in parts:
        head = oracle_indices(shape, part.start, part.start + 5)
        tail = oracle_indices(shape, part.stop - 2, part.stop)
        first = as_elements(groups, head)
        assert list(part[:5]) == first and next(iter(part)) == first[0] and part[0] == first[0]
        assert [part[-2], part[-1]] == as_elements(groups, tail)
        np.testing.assert_array_equal(next(part.batches(size=5, threads=2)), head)
        again = nmcalc.Part(p, part.start, part.stop)
        assert again == part and list(again[part.count - 2 :]) == as_elements(groups, tail)


@pytest.mark.parametrize("threads", [1, 3])
def test_rows_up_to_2_to_the_128_minus_1_of_groups_below_2_to_the_64(threads):
    # T(2,63)^3 has 2^189 rows, each group fewer than 2^64 selections: in
    # order to the last row number, then OverflowError where a listing stops.
    groups = [("T", "ab", 63)] * 3
    shape = [("T", 2, 63)] * 3
    p = nmcalc.Product(groups)
    last = 2**128 - 1
    idx = np.array([oracle.product_unrank(shape, k) for k in range(last - 4, last)])
    it = p[last - 4 :]
    assert [next(it) for _ in range(4)] == as_elements(groups, idx)
    with pytest.raises(OverflowError, match="stops before row 2\\^128 - 1"):
        next(it)
    batches = p.batches(size=3, start=last - 4, threads=threads)
    np.testing.assert_array_equal(np.concatenate([next(batches), next(batches)]), idx)
    with pytest.raises(OverflowError, match="stops before row 2\\^128 - 1"):
        next(batches)
