"""Derangements (D), compositions (IC) and partitions (IP) of the integer n
against brute force and sympy, through the Python module and nmlist: every
row, every row's number both ways, counts past 64 bits, products with P and T.

Run by ctest with PYTHONPATH at the module and NMLIST at the program.
"""

import gzip
import itertools
import math
import os
import subprocess
from functools import lru_cache

import pytest
import sympy
from sympy.functions.combinatorial.numbers import nT, subfactorial

import nmcalc

NMLIST = os.environ.get("NMLIST", "nmlist")


def derangements(elements, m):
    n = len(elements)
    return [tuple(elements[i] for i in p) for p in itertools.permutations(range(n), m)
            if all(p[i] != i for i in range(m))]


def compositions(n, m):
    if m == 0:
        return [()] if n == 0 else []
    return [(a,) + rest for a in range(1, n + 1) for rest in compositions(n - a, m - 1)]


def partitions(n, m, cap=None):
    cap = n if cap is None else cap
    if m == 0:
        return [()] if n == 0 else []
    return [(a,) + rest for a in range(min(cap, n), 0, -1) for rest in partitions(n - a, m - 1, a)][::-1]


def oracle(kind, source, m):
    if kind == "D":
        return derangements(list(source), m)
    if kind == "IC":
        return sorted(compositions(source, m))
    return sorted(partitions(source, m))


# (kind, elements or n, m): m = 0, m = n, m > n (IC and IP: no row), one
# element, repeated elements (D compares positions, not values).
CASES = [("D", e, m) for e in ("", "a", "ab", "abc", "abcde", "aab", "xyzw") for m in range(len(e) + 1)]
CASES += [(k, n, m) for k in ("IC", "IP") for n in (0, 1, 2, 5, 8) for m in range(n + 2)]
CASES += [("IP", 13, 4), ("IC", 11, 5), ("D", "abcdefg", 7), ("D", "abcdefg", 3)]


def elements_of(kind, source):
    return list(source) if kind == "D" else list(range(1, source + 1))


@pytest.mark.parametrize("kind,source,m", CASES, ids=[f"{k}:{m}:{s}" for k, s, m in CASES])
def test_rows_and_numbers_match_the_oracle(kind, source, m):
    want = oracle(kind, source, m)
    p = nmcalc.Product([(kind, source if kind != "D" else list(source), m)])
    assert len(p) == len(want)
    assert list(p) == want
    # With repeated elements a row's values do not name its positions.
    distinct = kind != "D" or len(set(source)) == len(source)
    for k, row in enumerate(want):
        assert p[k] == row
        assert not distinct or p.index(row) == k
    # Batches hold indices into the group's elements.
    elements = elements_of(kind, source)
    if want and m > 0:
        got = [tuple(elements[i] for i in r) for b in p.batches(size=7) for r in b.tolist()]
        assert got == want


def nmlist_lines(args):
    r = subprocess.run([NMLIST] + args, capture_output=True, timeout=60)
    assert r.returncode == 0, (args, r.stderr)
    return r.stdout.decode().split("\n")[:-1]


@pytest.mark.parametrize("kind,source,m", [c for c in CASES if c[2] <= (len(c[1]) if c[0] == "D" else c[1])
                                           and (c[0] != "D" or c[1])])
def test_nmlist_lists_the_oracle(kind, source, m):
    third = ",".join(source) if kind == "D" else str(source)
    want = [" ".join(str(x) for x in row) for row in oracle(kind, source, m)]
    lines = nmlist_lines([f"{kind}:{m}:{third}"])
    assert lines == want
    assert nmlist_lines(["-c", f"{kind}:{m}:{third}"]) == [str(len(want))]


def set_partitions(elements, m):
    """Blocks in order of their first element, from restricted growth strings."""
    n = len(elements)
    rows = []
    for rgs in itertools.product(range(max(m, 1)), repeat=n):
        if n and rgs[0] != 0 or len(set(rgs)) != m or any(v > max(rgs[:i], default=-1) + 1 for i, v in enumerate(rgs)):
            continue
        rows.append(tuple(tuple(elements[i] for i in range(n) if rgs[i] == b) for b in range(m)))
    return rows if n or m else [()]


def s_text(row, sep=" ", block_sep="|"):
    return (sep + block_sep + sep).join(sep.join(block) for block in row)


# S: m = 0, m = n, m > n, one element, repeated texts (positions, not values).
S_CASES = [(e, m) for e in ("a", "ab", "abc", "abcde", "aab", "xyzwv") for m in range(len(e) + 2)]


@pytest.mark.parametrize("source,m", S_CASES, ids=[f"S:{m}:{s}" for s, m in S_CASES])
def test_nmlist_lists_set_partitions(source, m):
    want = set_partitions(list(source), m)
    assert len(want) == sympy.functions.combinatorial.numbers.stirling(len(source), m)
    group = f"S:{m}:{','.join(source)}"
    if m > len(source):
        r = subprocess.run([NMLIST, group], capture_output=True, timeout=60)
        assert r.returncode != 0 and r.stdout == b""
        return
    assert nmlist_lines([group]) == [s_text(r) for r in want]
    assert nmlist_lines(["-d", "", group]) == [s_text(r, "") for r in want]
    assert nmlist_lines(["--block-sep", "/", "-d", ",", group]) == [s_text(r, ",", "/") for r in want]
    assert nmlist_lines(["-c", group]) == [str(len(want))]
    size = nmlist_lines(["--size", group])
    assert size[-1] == f"{sum(len(s_text(r)) + 1 for r in want)} bytes"
    # Every row read back as a start word; with no separator too (repeated texts: the first row of that text).
    texts = [s_text(r) for r in want]
    for k, t in enumerate(texts):
        assert nmlist_lines(["--start-at", t, "-l", "1", group]) == [t]
        assert nmlist_lines(["--start-at", texts[0], "--stop-at", t, group]) == texts[:texts.index(t) + 1]
    for t in [s_text(r, "") for r in want][-2:]:
        assert nmlist_lines(["-d", "", "--start-at", t, "-l", "1", group]) == [t]


@pytest.mark.parametrize("source,m", S_CASES, ids=[f"S:{m}:{s}" for s, m in S_CASES])
def test_python_set_partitions_are_tuples_of_blocks(source, m):
    elements = list(source)
    want = set_partitions(elements, m)  # none for m > n, an empty group as C's
    p = nmcalc.Product([("S", elements, m)])
    assert len(p) == len(want)
    assert list(p) == [(r,) for r in want]
    for k, row in enumerate(want):
        assert p[k] == (row,)
        assert p.index((row,)) == k
    # Batches: each element's block number, n wide.
    if want:
        got = [tuple(r) for b in p.batches(size=5) for r in b.tolist()]
        assert got == [tuple(next(b for b, block in enumerate(row) if i in block_positions(row, elements)[b])
                             for i in range(len(elements))) for row in want]
        assert p.width == len(elements)


def block_positions(row, elements):
    """Each block's element positions, repeated texts taken in order."""
    free = list(range(len(elements)))
    out = []
    for block in row:
        mine = set()
        for v in block:
            i = next(i for i in free if elements[i] == v)
            free.remove(i)
            mine.add(i)
        out.append(mine)
    return out


def test_python_rows_of_products_with_set_partitions_past_2_64():
    groups = [("P", ["x", "y", "z"], 2), ("S", list("abcd"), 2), ("T", ["0", "1"], 2)]
    parts = [list(itertools.permutations(["x", "y", "z"], 2)), [(r,) for r in set_partitions(list("abcd"), 2)],
             list(itertools.product(["0", "1"], repeat=2))]
    want = [sum(r, ()) for r in itertools.product(*parts)]
    p = nmcalc.Product(groups)
    assert list(p) == want
    for k in (0, 1, len(want) // 3, len(want) - 1):
        assert p.index(want[k]) == k
    with pytest.raises(ValueError):
        p.index(("x", "y", (("c",), ("a", "b", "d")), "0", "1"))  # blocks out of order
    # S(40, 15) is past 2^64: rows by 128-bit numbers, both ways.
    q = nmcalc.Product([("P", "ab", 1), ("S", range(40), 15)])
    total = int(sympy.functions.combinatorial.numbers.stirling(40, 15))
    assert q.count == 2 * total
    for k in (2 ** 64 - 1, 2 ** 64, 2 ** 64 + 1, 2 * total - 1):
        assert q.index(q[k]) == k
    assert q[2 * total - 1] == ("b", tuple((i,) for i in range(14)) + (tuple(range(14, 40)),))


def test_nmlist_set_partitions_in_products_through_every_listing_mode(tmp_path):
    groups = ["P:2:x,y,z", "S:2:a,b,c,d", "T:2:0,1"]
    parts = [[" ".join(p) for p in itertools.permutations("xyz", 2)],
             [s_text(r) for r in set_partitions(list("abcd"), 2)],
             [" ".join(t) for t in itertools.product("01", repeat=2)]]
    want = [" ".join(r) for r in itertools.product(*parts)]
    assert nmlist_lines(groups) == want
    assert nmlist_lines(["-s", "17", "-l", "40"] + groups) == want[17:57]
    assert nmlist_lines(["-t", "3"] + groups) == want
    assert nmlist_lines(["-c"] + groups) == [str(len(want))]
    assert nmlist_lines(["--start-at", want[17], "--stop-at", want[40]] + groups) == want[17:41]
    shuffled = nmlist_lines(["--shuffle", "5"] + groups)
    assert sorted(shuffled) == sorted(want) and shuffled != want
    sample = nmlist_lines(["--sample", "9", "--seed", "2"] + groups)
    assert len(set(sample)) == 9 and set(sample) <= set(want)
    packed = subprocess.run([NMLIST, "-z", "gzip"] + groups, capture_output=True, check=True, timeout=60).stdout
    assert gzip.decompress(packed).decode().split("\n")[:-1] == want
    out = tmp_path / "rows.txt"
    subprocess.run([NMLIST, "-l", "30", "-o", str(out)] + groups, check=True, timeout=60)
    subprocess.run([NMLIST, "-r", "-o", str(out)] + groups, check=True, timeout=60)
    assert out.read_text().split("\n")[:-1] == want
    # Row numbers past 2^64: S(40, 15) is past it; the last rows through 128-bit seeks.
    big = "S:15:" + ",".join(str(i) for i in range(40))
    total = int(sympy.functions.combinatorial.numbers.stirling(40, 15))
    assert nmlist_lines(["-c", big]) == [str(total)]
    ends = nmlist_lines(["-l", "1", big]) + nmlist_lines(["-s", str(total - 1), big])
    assert ends == [" | ".join([" ".join(str(i) for i in range(26))] + [str(i) for i in range(26, 40)]),
                    " | ".join([str(i) for i in range(14)] + [" ".join(str(i) for i in range(14, 40))])]


def test_products_with_p_and_t_in_both_surfaces():
    groups = [("P", ["x", "y", "z"], 2), ("D", list("abcd"), 3), ("T", ["0", "1"], 2), ("IP", 7, 3), ("IC", 5, 2)]
    parts = [list(itertools.permutations(["x", "y", "z"], 2)), oracle("D", "abcd", 3),
             list(itertools.product(["0", "1"], repeat=2)), oracle("IP", 7, 3), oracle("IC", 5, 2)]
    want = [sum(r, ()) for r in itertools.product(*parts)]
    p = nmcalc.Product(groups)
    assert list(p) == want
    for k in (0, 1, len(want) // 3, len(want) - 1):
        assert p.index(want[k]) == k
    lines = nmlist_lines(["P:2:x,y,z", "D:3:a,b,c,d", "T:2:0,1", "IP:3:7", "IC:2:5"])
    assert lines == [" ".join(str(x) for x in r) for r in want]
    # Pieces by --skip/--limit (seek) read the same rows.
    assert nmlist_lines(["-s", "101", "-l", "9", "P:2:x,y,z", "D:3:a,b,c,d", "T:2:0,1", "IP:3:7", "IC:2:5"]) == \
        lines[101:110]


# Completions counted by formulas the library does not use: inclusion and
# exclusion for D, binomials for IC, sympy-checked partition counts for IP.
def d_completions(n, m, prefix):
    i = len(prefix)
    free = set(range(n)) - set(prefix)
    f = sum(1 for p in range(i, m) if p in free)
    a, r = n - i, m - i
    return sum((-1) ** j * math.comb(f, j) * math.perm(a - j, r - j) for j in range(f + 1))


@lru_cache(maxsize=None)
def bounded_partitions(s, r, cap):
    if r == 0:
        return 1 if s == 0 else 0
    return sum(bounded_partitions(s - v, r - 1, v) for v in range(1, min(cap, s) + 1))


def oracle_row(kind, n, m, k):
    """Row k by descending over each position's candidates."""
    row = []
    for i in range(m):
        if kind == "D":
            cands = [e for e in range(n) if e not in row and e != i]
            weight = lambda v: d_completions(n, m, row + [v])
        elif kind == "IC":
            left = n - sum(row)
            cands = range(1, left - (m - i - 1) + 1)
            weight = lambda v: math.comb(left - v - 1, m - i - 2) if i < m - 1 else int(v == left)
        else:
            left = n - sum(row)
            cap = row[-1] if row else n
            cands = range(1, min(cap, left) + 1)
            weight = lambda v: bounded_partitions(left - v, m - i - 1, v)
        for v in cands:
            w = weight(v)
            if k < w:
                row.append(v)
                break
            k -= w
    return tuple(row)


# IP: partition counts stay below 2^64 up to n = 416, past the groups its table allows.
WIDE = [("D", 30, 30), ("D", 34, 34), ("D", 40, 22), ("IC", 130, 65), ("IC", 70, 30), ("IP", 250, 50)]


@pytest.mark.parametrize("kind,n,m", WIDE, ids=[f"{k}:{m}:{n}" for k, n, m in WIDE])
def test_wide_numbers_round_trip(kind, n, m):
    if kind == "D":
        p = nmcalc.Product([("D", list(range(n)), m)])
        total = d_completions(n, m, [])
        if n == m:
            assert total == subfactorial(n)
    elif kind == "IC":
        p = nmcalc.Product([("IC", n, m)])
        total = math.comb(n - 1, m - 1)
    else:
        p = nmcalc.Product([("IP", n, m)])
        total = nT(n, m)
        assert bounded_partitions(n, m, n) == total
    assert p.count == total
    for k in sorted({k for k in (0, 1, 2**64 - 1, 2**64, 2**64 + 1, total // 2, total - 1) if k < total}):
        row = p[k]
        want = oracle_row(kind, n, m, k)
        assert row == want
        assert p.index(row) == k


# Where the count passes 2^128 - 1 the group is refused, as for P and C.
@pytest.mark.parametrize("groups,fits", [
    ([("D", list(range(34)), 34)], True),
    ([("D", list(range(35)), 35)], False),
    ([("D", list(range(21)), 21)], True),
    ([("IC", 131, 66)], True),
    ([("IC", 133, 67)], False),
])
def test_counts_past_128_bits_are_refused(groups, fits):
    if fits:
        assert nmcalc.Product(groups).count > 0
    else:
        with pytest.raises((ValueError, OverflowError)):
            nmcalc.Product(groups)


def test_counts_agree_with_sympy():
    for n in range(0, 40):
        for m in range(0, n + 1):
            if bounded_partitions(n, m, n) and m:
                assert nmcalc.Product([("IP", n, m)]).count == nT(n, m)
    for n in range(0, 25):
        assert nmcalc.Product([("D", list(range(n)), n)]).count == subfactorial(n)
    assert nmcalc.Product([("IC", 40, 13)]).count == sympy.binomial(39, 12)


# Threads, shuffled order, samples and --resume read the same rows.
def test_threads_shuffle_samples_and_resume_keep_the_rows(tmp_path):
    groups = ["D:4:a,b,c,d,e", "IP:3:9", "IC:2:4"]
    lines = nmlist_lines(groups)
    assert len(lines) == 53 * 7 * 3
    assert nmlist_lines(["-t", "3"] + groups) == lines
    shuffled = nmlist_lines(["--shuffle", "7"] + groups)
    assert shuffled != lines and sorted(shuffled) == sorted(lines)
    sample = nmlist_lines(["--sample", "9", "--seed", "1"] + groups)
    assert len(set(sample)) == 9 and set(sample) <= set(lines)
    out = tmp_path / "rows.txt"
    out.write_text("\n".join(lines[:100]) + "\n" + lines[100][:3])  # cut inside a row
    nmlist_lines(["-o", str(out), "--resume"] + groups)
    assert out.read_text().split("\n")[:-1] == lines

    p = nmcalc.Product([("D", "abcde", 4), ("IP", 9, 3), ("IC", 4, 2)])
    rows = list(p)
    assert [" ".join(map(str, r)) for r in rows] == lines
    view = p.shuffled(3)
    assert sorted(view[k] for k in range(len(view))) == sorted(rows)
    assert set(p.sample(20, seed=5)) <= set(rows)
    threaded = [r for b in p.batches(size=50, threads=3) for r in p.take(b)]
    assert threaded == rows
