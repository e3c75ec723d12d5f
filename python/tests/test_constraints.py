"""Products filtered by max_run, max_repeat and require, against a brute-force
filter of itertools.product over the same columns."""

import itertools
import pickle
from collections import Counter

import numpy as np
import pytest

import nmcalc


def columns(groups):
    """Each column's elements: a group of m columns draws its elements m times."""
    return [tuple(elements) for _, elements, m in groups for _ in range(m)]


def kept(row, max_run=None, max_repeat=None, require=None):
    if max_run is not None and any(len(list(g)) > max_run for _, g in itertools.groupby(row)):
        return False
    if max_repeat is not None and any(n > max_repeat for n in Counter(row).values()):
        return False
    for members, bound in (require or {}).items():
        least, most = bound if isinstance(bound, tuple) else (bound, None)
        n = sum(e in set(members) for e in row)
        if n < (least or 0) or (most is not None and n > most):
            return False
    return True


AB = ("T", "ab", 3)
DIGITS_LETTERS = [("T", "01a", 2), ("P", "ab2", 1), ("R", "0b", 1)]
CASES = [
    ([AB], dict(max_run=2)),
    ([AB], dict(max_repeat=1)),
    ([("T", "abc", 4)], dict(max_run=1, max_repeat=2)),
    (DIGITS_LETTERS, dict(require={"012": 1})),
    (DIGITS_LETTERS, dict(require={"012": (1, 2), "ab": (None, 1)}, max_run=2)),
    ([("T", (1, 2, 3), 3), ("C", (3, 4), 1)], dict(require={frozenset({3, 4}): (2, None)}, max_repeat=2)),
    ([("T", "ab", 2)], dict(max_repeat=1, require={"a": 2})),  # nothing passes
]


@pytest.mark.parametrize("groups, kw", CASES)
def test_rows_match_a_brute_force_filter(groups, kw):
    expect = [r for r in itertools.product(*columns(groups)) if kept(r, **kw)]
    p = nmcalc.Product(groups, **kw)
    assert len(p) == len(expect) == p.count
    assert list(p) == expect
    assert [p[k] for k in range(len(p))] == expect
    assert [p[-k - 1] for k in range(len(p))] == expect[::-1]
    assert [p.index(r) for r in expect] == list(range(len(expect)))
    assert list(p[1:-1]) == expect[1:-1]
    assert all(r in p for r in expect)
    assert not any(r in p for r in itertools.product(*columns(groups)) if r not in expect)
    cols = columns(groups)
    for size in (1, 3):
        batches = list(p.batches(size))
        assert all(b.dtype == p.dtype for b in batches)
        got = [tuple(cols[c][i] for c, i in enumerate(row)) for b in batches for row in b]
        assert got == expect
        if batches:
            assert p.take(np.concatenate(batches)) == expect
    tail = [tuple(cols[c][i] for c, i in enumerate(row)) for b in p.batches(2, start=1, stop=-1) for row in b]
    assert tail == expect[1:-1]
    sample = p.sample(len(expect), seed=5)
    assert sorted(sample) == sorted(expect) and len(set(sample)) == len(sample)
    assert p.sample(len(expect) // 2, seed=5) == p.sample(len(expect) // 2, seed=5)
    view = p.shuffled(seed=9)
    assert sorted(view) == sorted(expect) and len(view) == len(expect)
    assert [view[i] for i in range(len(view))] == list(view)
    assert [r for b in view.batches(2) for r in p.take(b)] == list(view)
    some = p.sample(len(expect) // 2, seed=7)
    assert set(some) <= set(expect) and len(set(some)) == len(some) == len(expect) // 2
    for k in (1, 2, 5):
        parts = p.split(k)
        assert [r for part in parts for r in part] == expect
        assert [r for part in parts for b in part.batches(2) for r in p.take(b)] == expect
    assert pickle.loads(pickle.dumps(p)) == p
    assert list(pickle.loads(pickle.dumps(p))) == expect
    assert p != nmcalc.Product(groups)


@pytest.mark.parametrize(
    "groups, kw, error",
    [
        ([AB], dict(max_run=0), ValueError),
        ([AB], dict(require=["a"]), TypeError),
        ([AB], dict(require={"a": -1}), ValueError),
    ],
)
def test_refusals(groups, kw, error):
    with pytest.raises(error):
        nmcalc.Product(groups, **kw)


# Groups the count cannot follow: the product's own rows (nmcalc's unfiltered
# listing, P's and D's rules and all), each checked.
BY_ROW_CASES = [
    ([("T", "ab", 2), ("P", "abc", 2)], dict(max_run=1)),
    ([("T", "aab", 2), ("T", "ab", 1)], dict(max_run=1)),  # one element twice in a position
    ([("C", "abcde", 3), ("P", "ax", 1)], dict(max_repeat=1)),
    ([("R", "abc", 3), ("T", "ab", 1)], dict(max_run=2, max_repeat=2)),
    ([("MP", "aabc", 4), ("T", "ac", 1)], dict(max_run=1)),
    ([("MC", "aabbc", 3), ("R", "ac", 2)], dict(max_repeat=2, require={"c": (1, None)})),
    ([("D", "abcd", 3), ("T", "ad", 2)], dict(max_run=1, max_repeat=2)),
    ([("IC", 7, 3), ("T", (1, 2), 1)], dict(max_run=1, max_repeat=2)),
    ([("IP", 9, 3), ("P", (1, 2, 3), 2)], dict(max_repeat=2, require={frozenset({1, 2}): (None, 2)})),
    ([("D", "abc", 1), ("T", "abc", 2)], dict(max_run=1)),  # one element, but not every element
]


@pytest.mark.parametrize("groups, kw", BY_ROW_CASES)
def test_groups_of_several_elements_are_checked_row_by_row(groups, kw):
    whole = list(nmcalc.Product(groups))
    expect = [r for r in whole if kept(r, **kw)]
    p = nmcalc.Product(groups, **kw)
    assert expect and list(iter(p)) == expect
    cols = [sorted(set(col), key=repr) for col in zip(*whole)]  # what each column of the product holds
    for size in (1, 4):
        assert [r for b in p.batches(size) for r in p.take(b)] == expect
    assert all(r in p for r in expect)
    assert not any(r in p for r in whole if r not in expect)
    # Rows the constraints keep but the product does not hold (P's, D's, C's own rules).
    held = set(whole)
    outside = [r for r in itertools.product(*cols) if kept(r, **kw) and r not in held]
    assert not any(r in p for r in outside)
    for op in (len, lambda p: p.count, lambda p: p[0], lambda p: p.index(expect[0]), lambda p: p.sample(1, seed=1),
               lambda p: p.shuffled(seed=1), lambda p: p.split(2), lambda p: p[1:]):
        with pytest.raises(ValueError, match="row by row"):
            op(p)
    assert pickle.loads(pickle.dumps(p)) == p


# Batches filled on the library's threads: the same arrays at every thread count.
@pytest.mark.parametrize("groups, kw, size, start, stop", [
    ([("T", "abcdef", 7)], dict(max_run=2, max_repeat=3), 30000, 0, None),
    ([("T", "ab1", 6), ("P", "abcd", 1)], dict(require={"1": (1, 3)}, max_run=2), 9999, 17, -5),
    ([("T", "abcdefgh", 6)], dict(max_repeat=1), 5000, 3, 19000),
])
def test_batches_are_the_same_at_every_thread_count(groups, kw, size, start, stop):
    p = nmcalc.Product(groups, **kw)
    one = list(p.batches(size, start=start, stop=stop, threads=1))
    assert [r for b in one for r in p.take(b)] == list(p[start:stop])
    for threads in (2, 4, 0, 64):
        got = list(p.batches(size, start=start, stop=stop, threads=threads))
        assert len(got) == len(one) and all(a.dtype == b.dtype and np.array_equal(a, b) for a, b in zip(one, got))
    view = p.shuffled(seed=4)
    mixed = list(view.batches(size, threads=1))
    assert all(np.array_equal(a, b) for a, b in zip(mixed, view.batches(size, threads=0)))
    assert [r for b in mixed for r in p.take(b)] == list(view)


def test_index_of_a_row_filtered_out():
    p = nmcalc.Product([AB], max_run=2)
    with pytest.raises(ValueError):
        p.index("aaa")
    assert "aaa" not in p and tuple("aba") in p


def test_past_the_bound_the_count_is_refused_and_the_walk_remains():
    # 40 positions drawing on overlapping sets, with repeats: more states than the table keeps.
    groups = [("P", tuple(range(i, i + 12)), 1) for i in range(40)]
    p = nmcalc.Product(groups, max_repeat=2)
    for op in (len, lambda p: p.count, lambda p: p[3], lambda p: p.sample(1, seed=1),
               lambda p: p.shuffled(seed=1), lambda p: p.split(2), lambda p: p.index(range(40)), lambda p: p[2:]):
        with pytest.raises(ValueError, match="table"):
            op(p)
    assert tuple(range(40)) in p and (0, 1, 4, 4, 4) + tuple(range(5, 40)) not in p
    head = list(itertools.islice(iter(p), 5))
    expect = list(itertools.islice((r for r in itertools.product(*columns(groups)) if kept(r, max_repeat=2)), 5))
    assert head == expect
    assert p.take(next(iter(p.batches(5)))) == expect
