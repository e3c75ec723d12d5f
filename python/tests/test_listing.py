"""Product against itertools over a table of group lists."""

import itertools

import numpy as np
import pytest

import nmcalc
import reference as ref

CASES = {
    "mask": [("P", "abc", 1), ("P", "0123456789", 1), ("C", "xy", 1)],
    "single P": [("P", "abcde", 3)],
    "single C": [("C", range(7), 3)],
    "P m = n": [("P", "abcd", 4)],
    "mixed": [("P", "abc", 2), ("C", range(5), 3), ("P", [None, 1.5, "x"], 3)],
    "m = 0 groups": [("P", "abc", 0), ("C", "de", 1), ("C", "", 0), ("P", "fgh", 2)],
    "only m = 0": [("P", "", 0), ("C", "ab", 0)],
    "no groups": [],
    "C m > n: empty": [("P", "ab", 1), ("C", "ab", 3)],
    "repeated elements": [("P", "aab", 2), ("C", "abca", 2)],
    "unhashable elements": [("P", [[1], [2], [1]], 2), ("C", [{}, {"a": 1}, []], 2)],
    # 100800 rows: batches of threads > 1 split into several parts.
    "threaded": [("P", range(7), 4), ("C", "abcdef", 3), ("P", "xyz", 2)],
    # The widest groups of uint8 batches and the narrowest of uint16 ones, threaded too.
    "256 elements": [("C", range(256), 2), ("P", "ab", 1)],
    "257 elements": [("C", "ab", 2), ("P", range(257), 2)],
    "m = 0 group of 300": [("P", range(300), 0), ("C", "abc", 2)],
    "R": [("R", "abc", 3)],
    "R and T, m > n": [("R", "ab", 4), ("T", "xy", 3)],
    "T": [("T", range(4), 3)],
    "MP": [("MP", "missis", 6)],
    "MP part of the multiset": [("MP", "aabbc", 3)],
    "MC, equal elements apart": [("MC", "babcab", 3)],
    "MP, MC m > size: empty": [("MP", "aa", 1), ("MC", "ab", 3)],
    "MP m > size: empty": [("MP", "aa", 3)],
    "multiset of unhashable elements": [("MP", [[1], [2], [1]], 2), ("MC", [{}, [], {}], 2)],
    "1, 1.0 and True are equal": [("MC", [1, 2, 1.0, True], 2), ("MP", [2, 2.0, 3], 2)],
    "every kind": [("MP", "xyx", 2), ("C", range(3), 1), ("R", "pq", 2), ("T", "uv", 1), ("MC", "kkj", 2), ("P", "12", 1)],
    "kinds threaded": [("T", range(5), 4), ("MP", "aabbcc", 3), ("R", "xyz", 2)],
}


def batch_dtype(groups):
    return np.uint8 if all(len(e) <= 256 for _, e, m in groups if m > 0) else np.uint16


@pytest.fixture(scope="module", params=list(CASES), ids=list(CASES))
def case(request):
    groups = CASES[request.param]
    return groups, nmcalc.Product(groups), ref.rows(groups)


def test_rows_count_and_width(case):
    groups, p, rows = case
    assert p.count == len(p) == len(rows)
    assert bool(p) == bool(rows)
    assert p.width == sum(m for _, _, m in groups)
    assert p.totals == tuple(len(ref.selections(k, e, m)) for k, e, m in groups)
    assert list(p) == rows


def test_getitem_every_row_and_negative(case):
    _, p, rows = case
    for k in range(0, len(rows), max(1, len(rows) // 3000)):
        assert p[k] == rows[k]
        assert p[k - len(rows)] == rows[k]
    for k in (len(rows), -len(rows) - 1, 10**30, -(10**30)):
        with pytest.raises(IndexError):
            p[k]


def test_index_finds_first_equal_row(case):
    _, p, rows = case
    if len(rows) <= 2000:
        for k, row in enumerate(rows):
            assert p.index(row) == rows.index(row)
            assert row in p
    else:
        for k in range(0, len(rows), 97):
            assert p.index(rows[k]) == k


@pytest.mark.parametrize("bounds", [(0, None), (1, 5), (-7, None), (None, -3), (3, 3), (5, 2), (-10**6, 10**6), (2, 2**70)])
def test_slices_iterate_like_list_slices(case, bounds):
    _, p, rows = case
    a, b = bounds
    assert list(p[a:b]) == rows[a:b]
    assert list(p[a:b:1]) == rows[a:b]


def test_slice_from_the_middle_does_not_list_earlier_rows(case):
    _, p, rows = case
    n = len(rows)
    for a in (n // 3, n - 1, n):
        it = p[a:]
        assert it.__length_hint__() == len(rows[a:])
        assert list(itertools.islice(it, 5)) == rows[a : a + 5]


@pytest.mark.parametrize("size", [1, 7, 1024, 1 << 20])
@pytest.mark.parametrize("threads", [1, 3, 0])
def test_batches_concatenate_to_the_index_rows(case, size, threads):
    groups, p, rows = case
    want = np.array(ref.index_rows(groups), dtype=np.int64).reshape(len(rows), p.width)
    got = [b.copy() for b in p.batches(size=size, threads=threads)]
    assert p.dtype == batch_dtype(groups)
    assert all(b.dtype == p.dtype and b.ndim == 2 and b.shape[1] == p.width for b in got)
    assert [len(b) for b in got[:-1]] == [size] * (len(got) - 1)
    assert not got or 0 < len(got[-1]) <= size
    whole = np.concatenate(got) if got else np.zeros((0, p.width), p.dtype)
    np.testing.assert_array_equal(whole, want)
    if len(rows) > 0:
        assert p.take(whole) == rows
        assert p.take(whole[-1]) == rows[-1]


@pytest.mark.parametrize(
    "start,stop",
    [(0, 0), (0, 1), (1, None), (-1, None), (None, -1), (5, 4), (3, 10**9), (-(10**9), 2), (2**70, None)],
)
def test_batch_bounds_work_like_slices(case, start, stop):
    groups, p, rows = case
    got = [p.take(b) for b in p.batches(size=3, start=start, stop=stop, threads=2)]
    assert list(itertools.chain.from_iterable(got)) == rows[start:stop]


def test_batches_at_row_numbers_that_are_not_batch_aligned():
    groups = CASES["threaded"]
    p = nmcalc.Product(groups)
    want = np.array(ref.index_rows(groups), dtype=np.uint16)
    for start, stop, size, threads in [(12345, 99999, 40000, 4), (1, 100799, 100800, 15), (50000, None, 33333, 2)]:
        got = np.concatenate(list(p.batches(size=size, start=start, stop=stop, threads=threads)))
        np.testing.assert_array_equal(got, want[start:stop])


def test_arrays_still_referenced_are_not_refilled():
    p = nmcalc.Product(CASES["threaded"])
    want = np.array(ref.index_rows(CASES["threaded"]), dtype=np.uint16)
    kept = []
    views = []
    copies = []
    for i, b in enumerate(p.batches(size=1000)):
        if i % 10 == 0:
            kept.append((i, b))
        if i % 10 == 5:
            views.append((i, b[2:4]))
        copies.append(b.copy())
    np.testing.assert_array_equal(np.concatenate(copies), want)
    for i, b in kept:
        np.testing.assert_array_equal(b, want[i * 1000 : (i + 1) * 1000])
    for i, v in views:
        np.testing.assert_array_equal(v, want[i * 1000 + 2 : i * 1000 + 4])


def test_take_maps_single_rows_and_any_integer_dtype():
    groups = CASES["mixed"]
    p = nmcalc.Product(groups)
    rows = ref.rows(groups)
    idx = np.array(ref.index_rows(groups))
    assert p.take(idx[17]) == rows[17]
    assert p.take(idx.astype(np.int8)) == rows
    assert p.take(idx.tolist()) == rows
    obj = np.asarray(p.groups[1][1], dtype=object)
    assert [tuple(r) for r in obj[idx[:, p.columns(1)]]] == [r[2:5] for r in rows]


def test_doc_examples_run():
    import doctest

    test = doctest.DocTestParser().get_doctest(nmcalc.Product.__doc__, {}, "Product", None, 0)
    result = doctest.DocTestRunner(verbose=False).run(test)
    assert result.attempted > 5 and result.failed == 0
