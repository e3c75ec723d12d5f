"""Pickling of Product and Part, and Product.split, against itertools."""

import concurrent.futures
import multiprocessing
import pickle
import sys

import numpy as np
import pytest

import nmcalc
import reference as ref

PICKLE_CASES = {
    "strings": [("P", ["ab", "c", "", "dé"], 2), ("C", "xyz", 2)],
    "ints": [("C", range(-3, 4), 3), ("P", [10**30, 0, -1], 2)],
    "tuples": [("P", [(1, "a"), (2, ("b", None)), ()], 3), ("C", [(0,), (1,)], 1)],
    "empty": [("C", "ab", 3)],
    "no groups": [],
}
PROTOCOLS = range(2, pickle.HIGHEST_PROTOCOL + 1)


@pytest.mark.parametrize("protocol", PROTOCOLS)
@pytest.mark.parametrize("name", list(PICKLE_CASES))
def test_product_round_trip(name, protocol):
    groups = PICKLE_CASES[name]
    p = nmcalc.Product(groups)
    q = pickle.loads(pickle.dumps(p, protocol))
    assert type(q) is nmcalc.Product and q is not p
    assert q == p and hash(q) == hash(p)
    assert q.groups == p.groups and q.count == p.count
    assert list(q) == ref.rows(groups)


@pytest.mark.parametrize("protocol", PROTOCOLS)
def test_part_round_trip(protocol):
    groups = PICKLE_CASES["tuples"]
    parts = nmcalc.Product(groups).split(4)
    back = pickle.loads(pickle.dumps(parts, protocol))
    assert back == parts
    # Parts of one product pickled together share one product again.
    assert all(b.product is back[0].product for b in back)
    want = ref.rows(groups)
    for b in back:
        assert list(b) == want[b.start : b.stop]


def test_equality_is_by_groups():
    p = nmcalc.Product([("P", "abc", 2)])
    assert p == nmcalc.Product([("P", ("a", "b", "c"), 2)])
    assert p != nmcalc.Product([("C", "abc", 2)])
    assert p != nmcalc.Product([("P", "abd", 2)])
    assert p != nmcalc.Product([("P", "abc", 1)])
    assert p != ("P", "abc", 2)
    # Unhashable elements: unequal hashes are impossible to give, so none is.
    u = nmcalc.Product([("P", [[1], [2]], 1)])
    with pytest.raises(TypeError):
        hash(u)
    assert pickle.loads(pickle.dumps(u)) == u


SPLIT_CASES = {
    "120 rows": [("P", "abcd", 2), ("C", range(5), 3)],
    "one row": [("P", "ab", 0), ("C", "abc", 3)],
    "empty: C m > n": [("P", "ab", 1), ("C", "ab", 3)],
    "no groups": [],
    "prime count": [("P", range(13), 1)],
    "threaded batches": [("P", range(7), 4), ("C", "abcdef", 3)],
}
KS = [1, 2, 3, 7, 12, 13, 14, 119, 120, 121, 10**30]


@pytest.mark.parametrize("name", list(SPLIT_CASES))
def test_split_covers_every_row_once_in_order(name):
    groups = SPLIT_CASES[name]
    p = nmcalc.Product(groups)
    want = ref.rows(groups)
    for k in KS:
        parts = p.split(k)
        assert len(parts) == min(k, len(want)), k
        assert all(len(part) > 0 and part for part in parts), k
        bounds = [0] + [part.stop for part in parts]
        assert [part.start for part in parts] == bounds[:-1] and bounds[-1] == len(want), k
        sizes = [len(part) for part in parts]
        assert sizes == [] or max(sizes) - min(sizes) <= 1, (k, sizes)
        assert [row for part in parts for row in part] == want, k


def test_part_access_matches_product():
    groups = SPLIT_CASES["threaded batches"]
    p = nmcalc.Product(groups)
    part = p.split(5)[3]
    want = ref.rows(groups)[part.start : part.stop]
    assert part.product is p and len(part) == part.stop - part.start == len(want)
    assert [part[i] for i in (0, 1, len(want) - 1, -1, -len(want))] == [
        want[0], want[1], want[-1], want[-1], want[0]]
    assert list(part[5:9]) == want[5:9] and list(part[-3:]) == want[-3:] and list(part[9:5]) == []
    for bad in (len(want), -len(want) - 1):
        with pytest.raises(IndexError):
            part[bad]
    with pytest.raises(ValueError):
        part[::2]
    for threads in (1, 3):
        batches = list(part.batches(size=999, threads=threads))
        assert [len(b) for b in batches][:-1] == [999] * (len(batches) - 1)
        assert [row for b in batches for row in p.take(b)] == want


@pytest.mark.parametrize("k, error", [(0, ValueError), (-5, ValueError), (-(10**30), ValueError),
                                      (2.0, TypeError), ("3", TypeError), (None, TypeError), (True, TypeError)])
def test_split_refuses(k, error):
    with pytest.raises(error, match="split"):
        nmcalc.Product([("P", "abc", 2)]).split(k)


def test_split_accepts_integer_likes():
    p = nmcalc.Product([("P", "abc", 2)])
    assert p.split(np.int64(4)) == p.split(4)


# Counts below, at and past 2^64, of groups the 64-bit core holds and of wide
# groups (2^64 selections or more); rows compared with the product's own p[k].
WIDE_SPLIT_CASES = {
    "3 rows, k past them": [("P", "abc", 1)],
    "2^63": [("T", range(2), 63)],
    "just below 2^64": [("P", range(65536), 4)],
    "2^64": [("T", range(2), 32)] * 2,
    "3 * 2^64": [("T", range(2), 32)] * 2 + [("P", "abc", 1)],
    "10^32": [("T", range(10), 16)] * 2,
    "wide group, 2.2 * 10^26": [("P", range(30), 20), ("P", "abc", 1)],
    "2^127, one wide group": [("T", range(2), 127)],
}


@pytest.mark.parametrize("name", list(WIDE_SPLIT_CASES))
@pytest.mark.parametrize("k", [1, 2, 7, 1000])
def test_split_of_any_count_is_contiguous_and_indexes_as_the_product(name, k):
    p = nmcalc.Product(WIDE_SPLIT_CASES[name])
    parts = p.split(k)
    assert len(parts) == min(k, p.count)
    assert parts[0].start == 0 and parts[-1].stop == p.count
    assert all(a.stop == b.start for a, b in zip(parts, parts[1:]))
    sizes = [part.count for part in parts]
    assert sum(sizes) == p.count and sizes == sorted(sizes, reverse=True) and sizes[0] - sizes[-1] <= 1
    for part in parts[:3] + parts[-3:]:
        first, last = part.start, part.stop - 1
        assert part.count == part.stop - part.start > 0 and part
        assert (part[0], part[-1], part[part.count - 1]) == (p[first], p[last], p[last])
        assert next(iter(part)) == p[first] and list(part[-2:]) == [p[k] for k in range(max(first, last - 1), last + 1)]
        np.testing.assert_array_equal(next(part.batches(size=2)), next(p.batches(size=2, start=first, stop=part.stop)))
        for bad in (part.count, -part.count - 1):
            with pytest.raises(IndexError):
                part[bad]
        if part.count <= sys.maxsize:
            assert len(part) == part.count
        else:
            with pytest.raises(OverflowError, match="part.count holds the exact number"):
                len(part)
        rows = "row %d" % first if first == last else "rows %d ... %d" % (first, last)
        assert repr(part) == "nmcalc.Part(%r, %s)" % (p, rows)
        back = pickle.loads(pickle.dumps(part))
        assert back == part and hash(back) == hash(part) and back[-1] == p[last]


@pytest.mark.parametrize("name", ["3 * 2^64", "10^32", "wide group, 2.2 * 10^26"])
@pytest.mark.parametrize("threads", [1, 3])
def test_part_across_row_2_to_the_64(name, threads):
    p = nmcalc.Product(WIDE_SPLIT_CASES[name])
    want = [p[k] for k in range(2**64 - 4, 2**64 + 4)]
    part = nmcalc.Part(p, 2**64 - 4, 2**64 + 4)
    assert list(part) == want and [part[i] for i in range(-8, 0)] == want and len(part) == 8
    got = [row for b in part.batches(size=3, threads=threads) for row in p.take(b)]
    assert got == want
    # Inside a longer part of a split: rows across 2^64 by a slice of it.
    half = next(q for q in p.split(2 if name == "3 * 2^64" else 1) if q.start < 2**64 < q.stop)
    at = 2**64 - half.start
    assert list(half[at - 4 : at + 4]) == want


@pytest.mark.parametrize("k", [2**62, 2**63, 2**64 + 1, 10**40])
def test_split_into_more_parts_than_a_list_holds_is_a_memory_error(k):
    with pytest.raises(MemoryError):
        nmcalc.Product(WIDE_SPLIT_CASES["10^32"]).split(k)


def test_split_refuses_counts_past_2_to_the_128_minus_1():
    p = nmcalc.Product([("T", range(2), 127), ("P", "abc", 1)])
    assert p.count == 3 * 2**127
    with pytest.raises(OverflowError, match=r"split\(\): the product has more than 2\^128 - 1 rows"):
        p.split(2)
    # Parts within the rows 128-bit numbers reach still are.
    part = nmcalc.Part(p, 2**128 - 3, 2**128 - 1)
    assert list(part) == [p[2**128 - 3], p[2**128 - 2]]
    with pytest.raises(OverflowError, match="2\\^128 - 1"):
        nmcalc.Part(p, 0, 2**128)


@pytest.mark.parametrize("start, stop, error", [(-1, 3, ValueError), (4, 3, ValueError), (0, 7, ValueError),
                                                ("0", 3, TypeError)])
def test_part_refuses_rows_outside(start, stop, error):
    with pytest.raises(error):
        nmcalc.Part(nmcalc.Product([("P", "abc", 2)]), start, stop)
    with pytest.raises(TypeError):
        nmcalc.Part([("P", "abc", 2)], 0, 1)


def count_first_a(part):
    return sum(1 for row in part if row[0] == "a")


def test_parts_in_fresh_processes():
    # spawn: the workers import nmcalc afresh and get the parts only by pickle.
    groups = [("P", "abcde", 3), ("C", range(6), 2)]
    p = nmcalc.Product(groups)
    with concurrent.futures.ProcessPoolExecutor(2, mp_context=multiprocessing.get_context("spawn")) as pool:
        got = sum(pool.map(count_first_a, p.split(6)))
    assert got == sum(1 for row in ref.rows(groups) if row[0] == "a") == 180



NEVER_INITIALISED = {
    "Part len": lambda: len(nmcalc.Part.__new__(nmcalc.Part)),
    "Part iter": lambda: list(nmcalc.Part.__new__(nmcalc.Part)),
    "Part [0]": lambda: nmcalc.Part.__new__(nmcalc.Part)[0],
    "Part batches": lambda: nmcalc.Part.__new__(nmcalc.Part).batches(),
    "Part product": lambda: nmcalc.Part.__new__(nmcalc.Part).product,
    "Part pickle": lambda: pickle.dumps(nmcalc.Part.__new__(nmcalc.Part)),
    "Part ==": lambda: nmcalc.Product([("P", "ab", 1)]).split(1)[0] == nmcalc.Part.__new__(nmcalc.Part),
    "Part method on another type": lambda: nmcalc.Part.__len__(3),
    "Product split": lambda: nmcalc.Product.__new__(nmcalc.Product).split(2),
    "Product pickle": lambda: pickle.dumps(nmcalc.Product.__new__(nmcalc.Product)),
    "Product hash": lambda: hash(nmcalc.Product.__new__(nmcalc.Product)),
    "Product ==": lambda: nmcalc.Product([]) == nmcalc.Product.__new__(nmcalc.Product),
    "Part of one": lambda: nmcalc.Part(nmcalc.Product.__new__(nmcalc.Product), 0, 0),
}


@pytest.mark.parametrize("name", list(NEVER_INITIALISED))
def test_never_initialised_objects_raise(name):
    with pytest.raises(TypeError):
        NEVER_INITIALISED[name]()


@pytest.mark.parametrize(
    "start,stop,rows",
    [(3, 3, "no rows, at row 3"), (3, 4, "row 3"), (3, 5, "rows 3 ... 4"), (0, 6, "rows 0 ... 5")],
)
def test_part_repr_names_its_rows(start, stop, rows):
    p = nmcalc.Product([("P", "abc", 2)])
    assert repr(nmcalc.Part(p, start, stop)) == "nmcalc.Part(nmcalc.Product(P(3,2), 6 rows), " + rows + ")"
