"""Groups of several sizes, (kind, elements, range(lo, hi + 1)): rows, len,
p[k], index, sample, shuffled, split and batches against itertools per size,
concatenated in size order, the first group's selection major."""

import itertools
import math
import os
import sys

import pytest

import nmcalc

sys.path.insert(0, os.path.join(os.path.dirname(__file__), os.pardir, os.pardir, "tests"))
from families_test import compositions, partitions  # noqa: E402
from ranged_test import one_size  # noqa: E402
from reference import unrank_selection  # noqa: E402


def sizes_of(kind, source, m):
    """The selections of size m as tuples of the group's elements."""
    if kind == "IC":
        return sorted(compositions(source, m))
    if kind == "IP":
        return sorted(partitions(source, m))
    return one_size(kind, source, m)


def set_partitions(elements, m):
    """Restricted growth strings in lexicographic order, as tuples of blocks."""
    n = len(elements)
    rows = []
    for r in itertools.product(range(m), repeat=n):
        if n and (r[0] != 0 or any(r[i] > max(r[:i]) + 1 for i in range(1, n))) or len(set(r)) != m:
            continue
        rows.append((tuple(tuple(elements[i] for i in range(n) if r[i] == b) for b in range(m)),))
    return rows


def group_parts(group):
    """A group's parts of the rows, in order: a tuple per selection for a
    range of sizes (and a tuple of blocks for S), the selection's elements
    spread out for one size."""
    kind, source, m = group
    if kind == "S":
        return set_partitions(source, m)
    if isinstance(m, range):
        return [(s,) for size in m for s in sizes_of(kind, source, size)]
    return sizes_of(kind, source, m)


def oracle(groups):
    return [tuple(itertools.chain.from_iterable(r)) for r in itertools.product(*(group_parts(g) for g in groups))]


# (groups): every kind with a range (lo = 0, lo = hi, hi above n, one
# element, repeated elements), the powerset, and products that mix ranged
# and fixed groups.
CASES = {
    "P": [("P", "abcd", range(0, 5))],
    "powerset": [("C", "abcde", range(0, 6))],
    "C lo=hi": [("C", "abcd", range(2, 3))],
    "C hi>n": [("C", "abc", range(1, 7))],
    "R": [("R", "abc", range(1, 4))],
    "T": [("T", "ab", range(0, 4))],
    "T one element": [("T", "a", range(0, 3))],
    "MP": [("MP", "aabc", range(1, 4))],
    "MC": [("MC", "aabbc", range(0, 6))],
    "D": [("D", "abcd", range(0, 5))],
    "IC": [("IC", 6, range(1, 7))],
    "IP": [("IP", 8, range(2, 5))],
    "two ranged and a fixed": [("C", "abc", range(0, 4)), ("P", "xyz", 2), ("T", "01", range(1, 3))],
    "fixed then D ranged then IP": [("R", "ab", 2), ("D", "abc", range(1, 4)), ("IP", 5, range(1, 3))],
    "ranged with an S group": [("S", "abc", 2), ("MC", "aab", range(0, 3))],
}


@pytest.mark.parametrize("name", sorted(CASES))
def test_rows_len_getitem_index(name):
    groups = CASES[name]
    p = nmcalc.Product(groups)
    want = oracle(groups)
    assert len(p) == len(want)
    assert list(p) == want
    assert [p[k] for k in range(len(p))] == want
    assert [p.index(r) for r in want] == list(range(len(want)))
    assert p[-1] == want[-1]
    assert list(p[1:-1]) == want[1:-1]
    # Row order is the only key: every row sits at its own position.
    assert len(set(want)) == len(want)


def reassemble(p, batch):
    """The rows of a batch of (sizes, array) pairs as elements."""
    rows = []
    for sizes, array in batch:
        assert array.dtype == p.dtype
        assert array.shape[1] == sum(sizes)
        for idx in array.tolist():
            row = []
            at = 0
            for (kind, source, m), width in zip(p.groups, sizes):
                items = list(range(1, source + 1)) if kind in ("IC", "IP") else list(source)
                part = tuple(items[i] for i in idx[at : at + width])
                at += width
                row.extend([part] if isinstance(m, range) else part)
            rows.append(tuple(row))
    return rows


@pytest.mark.parametrize("threads", [1, 4])
@pytest.mark.parametrize("name", sorted(c for c in CASES if not any(g[0] == "S" for g in CASES[c])))
def test_batches_reassemble_in_row_order(name, threads):
    groups = CASES[name]
    p = nmcalc.Product(groups)
    want = oracle(groups)
    for size, start, stop in [(len(want), 0, None), (3, 0, None), (5, 2, len(want) - 1)]:
        got = []
        for batch in p.batches(size=size, start=start, stop=stop, threads=threads):
            # One pair per run of rows whose groups fill the same columns.
            assert all(a[0] != b[0] for a, b in zip(batch, batch[1:]))
            assert sum(len(a) for _, a in batch) <= size
            rows = reassemble(p, batch)
            assert p.take(batch) == rows
            got.extend(rows)
        assert got == want[start:stop]


@pytest.mark.parametrize("name", ["two ranged and a fixed", "MC", "IC"])
def test_sample_shuffled_split_number_the_same_rows(name):
    groups = CASES[name]
    p = nmcalc.Product(groups)
    want = oracle(groups)
    order = list(p.shuffled(seed=7))
    assert sorted(order, key=p.index) == want
    picked = p.sample(len(want) // 2, seed=3)
    assert len(set(picked)) == len(picked) and all(p[p.index(r)] == r for r in picked)
    parts = p.split(3)
    assert [r for part in parts for r in part] == want


def ranged_count(kind, n, sizes):
    per = {"T": lambda m: n**m, "C": lambda m: math.comb(n, m), "P": lambda m: math.perm(n, m)}[kind]
    return [per(m) for m in sizes]


def unrank_ranged(kind, n, sizes, s):
    """Selection s of a group of sizes, as element indices: its size's
    selections come after every smaller size's."""
    for m, c in zip(sizes, ranged_count(kind, n, sizes)):
        if s < c:
            if kind == "T":
                return [(s // n ** (m - 1 - j)) % n for j in range(m)]
            return unrank_selection(kind, n, m, s)
        s -= c
    raise IndexError(s)


@pytest.mark.parametrize(
    "groups",
    [
        [("T", range(50), range(0, 13)), ("C", range(40), range(0, 41))],
        [("P", range(30), range(10, 31))],
        [("C", range(70), range(0, 71)), ("P", "ab", 1)],
    ],
)
def test_round_trips_past_2_to_the_64(groups):
    p = nmcalc.Product(groups)
    shapes = [(k, len(e), m if isinstance(m, range) else range(m, m + 1)) for k, e, m in groups]
    counts = [sum(ranged_count(k, n, sizes)) for k, n, sizes in shapes]
    assert p.count == math.prod(counts) > 2**64
    for k in [0, 2**64 - 1, 2**64, 2**64 + 1, p.count // 3, p.count - 1]:
        row = p[k]
        assert p.index(row) == k
        want = []
        rest = k
        for g in reversed(range(len(groups))):
            rest, s = divmod(rest, counts[g])
            kind, n, sizes = shapes[g]
            sel = tuple(groups[g][1][i] for i in unrank_ranged(kind, n, sizes, s))
            want[:0] = [sel] if isinstance(groups[g][2], range) else list(sel)
        assert row == tuple(want)


@pytest.mark.parametrize(
    "group, error",
    [
        (("C", "abc", range(0, 4, 2)), ValueError),
        (("C", "abc", range(3, 0, -1)), ValueError),
        (("C", "abc", range(2, 2)), ValueError),
        (("C", "abc", range(-1, 2)), ValueError),
        (("S", "abcd", range(1, 3)), ValueError),
        (("P", "abc", range(4, 6)), ValueError),
        (("T", range(256), range(0, 65537)), OverflowError),
    ],
)
def test_refusals(group, error):
    with pytest.raises(error):
        nmcalc.Product([group])


@pytest.mark.parametrize("constraint", [{"max_run": 1}, {"max_repeat": 1}, {"require": {"a": 1}}])
def test_constraints_refuse_a_range_of_sizes(constraint):
    with pytest.raises(ValueError, match="several sizes"):
        nmcalc.Product([("T", "ab", range(0, 3)), ("P", "ab", 1)], **constraint)
