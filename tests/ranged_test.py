"""Groups of several sizes (KIND:MIN-MAX:ELEMENTS) through nmlist against
itertools per size, concatenated: every kind's rows, the powerset, products
of two ranged groups and a fixed one (the first group's selection major),
and --count, --skip, --limit, --start-at, --size, --resume and -t 4 on them.

Run by ctest with NMLIST at the program.
"""

import itertools
import os
import subprocess
import tempfile

import pytest

from families_test import compositions, partitions

NMLIST = os.environ.get("NMLIST", "nmlist")


def classes(elements):
    first = {}
    return [first.setdefault(e, len(first)) for e in elements]


def one_size(kind, source, m):
    """The selections of size m, each a tuple of element texts."""
    if kind in ("IC", "IP"):
        rows = sorted(compositions(source, m) if kind == "IC" else partitions(source, m))
        return [tuple(str(v) for v in r) for r in rows]
    e = list(source)
    if kind == "P":
        return list(itertools.permutations(e, m))
    if kind == "C":
        return list(itertools.combinations(e, m))
    if kind == "R":
        return list(itertools.combinations_with_replacement(e, m))
    if kind == "T":
        return list(itertools.product(e, repeat=m))
    if kind == "D":
        return [tuple(e[i] for i in p) for p in itertools.permutations(range(len(e)), m)
                if all(p[i] != i for i in range(m))]
    c = classes(e)
    label = {c[i]: e[i] for i in range(len(e))}
    picks = itertools.permutations(c, m) if kind == "MP" else itertools.combinations(sorted(c), m)
    return [tuple(label[x] for x in t) for t in sorted(set(picks))]


def ranged(kind, source, lo, hi):
    return [s for m in range(lo, hi + 1) for s in one_size(kind, source, m)]


def line(parts, sep=" "):
    """A row's text: each group's selection, an empty one empty between its separators."""
    return sep.join(sep.join(p) for p in parts)


def run(*args, check=True):
    r = subprocess.run([NMLIST, *args], capture_output=True, text=True)
    if check:
        assert r.returncode == 0, r.stderr
    return r


def arg(kind, source, lo, hi):
    sizes = f"{lo}-{hi}" if lo != hi else str(lo)
    return f"{kind}:{sizes}:{source if kind in ('IC', 'IP') else ','.join(source)}"


# (kind, elements or n, min, max): MIN = 0, MIN = MAX, MAX above n (sizes of
# no selection inside the range), one element, repeated elements.
CASES = [("C", "abcde", 0, 5), ("C", "abc", 1, 6), ("C", "abcd", 2, 2), ("P", "abcd", 0, 4), ("P", "abc", 2, 7),
         ("R", "abc", 0, 4), ("T", "ab", 1, 5), ("T", "a", 0, 3), ("D", "abcde", 0, 5), ("D", "a", 0, 1),
         ("MP", "aabcb", 0, 5), ("MC", "abaac", 1, 6), ("IC", 6, 0, 6), ("IC", 4, 2, 9), ("IP", 7, 1, 4),
         ("IP", 0, 0, 2)]


@pytest.mark.parametrize("kind,source,lo,hi", CASES)
def test_every_kind_lists_each_size_in_turn(kind, source, lo, hi):
    want = [line([s]) + "\n" for s in ranged(kind, source, lo, hi)]
    a = arg(kind, source, lo, hi)
    assert run(a).stdout == "".join(want)
    assert run("-c", a).stdout.strip() == str(len(want))


def test_powerset_in_size_order():
    e = "abcdef"
    want = [c for m in range(len(e) + 1) for c in itertools.combinations(e, m)]
    got = [tuple(x for x in l.split(",") if x) for l in run("-d", ",", "C:0-6:" + ",".join(e)).stdout.splitlines()]
    assert got == want


GROUPS = [("C", "abc", 0, 2), ("T", "xy", 1, 2), ("P", "123", 2, 2)]


def product_rows(groups):
    rows = [[]]
    for g in groups:
        rows = [r + [s] for r in rows for s in ranged(*g)]
    return [line(r) + "\n" for r in rows]


def test_products_of_ranged_groups_number_the_first_major():
    args = [arg(*g) for g in GROUPS]
    want = product_rows(GROUPS)
    text = "".join(want)
    assert run(*args).stdout == text
    assert run("-t", "4", *args).stdout == text
    assert "".join(run("--part", f"{k}/3", *args).stdout for k in (1, 2, 3)) == text
    assert run("-c", *args).stdout.strip() == str(len(want))
    assert run("--size", *args).stdout.split()[2] == str(len(text.encode()))
    for skip, limit in ((0, 5), (7, 11), (len(want) - 3, 10)):
        assert run("-s", str(skip), "-l", str(limit), *args).stdout == "".join(want[skip:skip + limit])
    # Every row's text, an empty selection's included, reads back as that row.
    for k in (0, 1, 5, 6, 40, len(want) - 1):
        assert run("--start-at", want[k][:-1], "-l", "2", *args).stdout == "".join(want[k:k + 2]), k
    with tempfile.TemporaryDirectory(dir=os.environ.get("TMPDIR")) as d:
        out = os.path.join(d, "rows")
        for cut in (1, 37, len(text) // 2):
            with open(out, "w") as f:
                f.write(text[:cut])
            run("-r", "-o", out, *args)
            with open(out) as f:
                assert f.read() == text, cut


def test_refusals_name_the_sizes():
    assert run("P:4-5:a,b,c", check=False).returncode == 2
    r = run("C:3-1:a,b,c", check=False)
    assert r.returncode == 2 and "MAX below MIN" in r.stderr
    # A set partition's row holds every element whatever its M: no range of sizes.
    r = run("S:1-2:a,b,c", check=False)
    assert r.returncode == 2 and "give one M" in r.stderr


def test_shuffle_and_samples_take_rows_of_the_product():
    args = [arg(*g) for g in GROUPS]
    want = product_rows(GROUPS)
    assert sorted(run("--shuffle", "7", *args).stdout.splitlines(keepends=True)) == sorted(want)
    got = run("--sample", "9", "--seed", "3", *args).stdout.splitlines(keepends=True)
    assert len(got) == len(set(got)) == 9 and set(got) <= set(want)


def tuple_at(lo, k):
    """Row k of T:lo-...:a,b by subtracting each size's 2^m, then k's binary digits."""
    m = lo
    while k >= 2 ** m:
        k -= 2 ** m
        m += 1
    return " ".join("ab"[int(d)] for d in format(k, "b").zfill(m)[-m:]) if m else ""


def test_rows_past_64_bits():
    count = sum(2 ** m for m in range(3, 101))
    assert run("-c", "T:3-100:a,b").stdout.strip() == str(count)
    for k in (2 ** 64 - 2, 2 ** 64 + 5, count - 2):
        got = run("-s", str(k), "-l", "2", "T:3-100:a,b").stdout.splitlines()
        assert got == [tuple_at(3, k), tuple_at(3, k + 1)], k
