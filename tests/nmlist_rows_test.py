"""nmlist's row finding and sizing against the listing itself: for every kind,
--size, --count, --start-at and --stop-at agree with what the whole listing
holds, at its first, a middle and its last row.

Run by ctest with NMLIST set to the program (pytest tests/nmlist_rows_test.py).
"""

import os
import subprocess
import time

import pytest

NMLIST = os.environ.get("NMLIST", "nmlist")


def run(args, check=True):
    r = subprocess.run([NMLIST] + args, capture_output=True, timeout=30)
    if check:
        assert r.returncode == 0, (args, r.returncode, r.stderr)
    return r


# Multi-byte elements of mixed lengths throughout; repeated texts (one
# element for MP and MC, separate ones for P); separators that the elements
# contain or none, where several rows read the same.
CASES = [
    ["P:3:ab,c,def,gh,c"],
    ["C:3:ab,c,def,gh,ijkl,m"],
    ["R:3:a,bb,ccc,dd"],
    ["T:3:a,bb,ccc"],
    ["MP:4:bb,a,bb,ccc,a"],
    ["MC:3:bb,a,bb,ccc,a,bb"],
    ["P:2:xy,z,wvu", "R:2:1,22", "MC:2:k,k,jj", "T:1:u,vv", "MP:2:p,qq,p", "C:1:0..2"],
    ["-d", "", "R:3:a,aa,b"],
    ["-d", "", "P:3:a,aa,b,a"],
    ["-d", "", "MP:3:a,aa,a,aa"],
    ["-d", "", "T:2:a,aa", "MC:2:a,aa,a"],
    ["-d", " ", "C:2:a b,a,b,b a"],
    ["-i", "1:3", "--mask", "?1?d?1", "-1", "ab"],
]


@pytest.mark.parametrize("args", CASES, ids=[" ".join(c) for c in CASES])
def test_rows_and_bytes_agree_with_the_listing(args):
    listing = run(args).stdout
    lines = listing.split(b"\n")[:-1]
    assert len(lines) > 2

    def size(more):
        return run(args + ["--size"] + more).stdout.decode()

    def count(more):
        return int(run(args + ["--count"] + more).stdout)

    assert size([]) == f"{len(lines)} lines\n{len(listing)} bytes\n"
    assert count([]) == len(lines)
    for r in (0, len(lines) // 2, len(lines) - 1):
        word = lines[r].decode()
        first = lines.index(lines[r])  # the first row that reads as the word
        after = lines[first:]
        upto = lines[: first + 1]
        assert run(args + ["--start-at", word]).stdout == b"".join(x + b"\n" for x in after), word
        assert run(args + ["--stop-at", word]).stdout == b"".join(x + b"\n" for x in upto), word
        assert size(["--start-at", word]) == f"{len(after)} lines\n{sum(len(x) + 1 for x in after)} bytes\n"
        assert size(["--stop-at", word]) == f"{len(upto)} lines\n{sum(len(x) + 1 for x in upto)} bytes\n"
    not_a_row = run(args + ["--start-at", lines[0].decode() + "#"], check=False)
    assert not_a_row.returncode == 2 and b"not a row" in not_a_row.stderr


def smallest_distinct_lengths(lengths, m, total):
    """The first P(len(lengths), m) row (as indices) whose lengths sum to total: each position the
    smallest unused index whose rest can still be made of distinct unused lengths (a subset sum)."""
    row = []
    for _ in range(m):
        for i in range(len(lengths)):
            if i in row:
                continue
            rest = [lengths[j] for j in range(len(lengths)) if j not in row and j != i]
            need, k = total - sum(lengths[j] for j in row) - lengths[i], m - len(row) - 1
            sums = {(0, 0)}
            for x in rest:
                sums |= {(c + 1, s + x) for c, s in sums if c < k and s + x <= need}
            if (k, need) in sums:
                row.append(i)
                break
    return row


def permutation_rank(n, row):
    left = list(range(n))
    rank = 0
    for j, x in enumerate(row):
        ways = 1
        for t in range(len(row) - j - 1):
            ways *= len(left) - 1 - t
        rank += left.index(x) * ways
        left.remove(x)
    return rank


@pytest.mark.parametrize(
    "elements,m,word",
    [
        (["a" * i for i in range(1, 31)], 8, "a" * 61),  # over 60 s before this parser
        (["a" * i for i in range(1, 31)], 8, "a" * 4096),  # not a row
        (["a" * i for i in range(1, 31)], 8, "a" * 213),  # not a row: above 30 + 29 + ... + 23
    ],
    ids=["61_bytes", "4_kib_no_row", "213_bytes_no_row"],
)
def test_words_of_elements_that_prefix_each_other_parse_in_bounded_time(elements, m, word):
    args = ["-d", "", f"P:{m}:" + ",".join(elements)]
    began = time.monotonic()
    r = run(args + ["--start-at", word, "--count"], check=False)
    took = time.monotonic() - began
    assert took < 5, took
    if sum(sorted(map(len, elements))[-m:]) < len(word):
        assert r.returncode == 2
        return
    total = 1
    for t in range(m):
        total *= len(elements) - t
    assert r.returncode == 0, r.stderr
    row = smallest_distinct_lengths([len(e) for e in elements], m, len(word))
    assert int(r.stdout) == total - permutation_rank(len(elements), row)


def test_four_kib_words_of_the_sorted_kinds_parse_in_bounded_time():
    # 3000 positions of a or aa reading 4096 bytes: 1904 a then 1096 aa, row
    # 1096 of 3001 (R of the two, MC of 3000 copies each); and a word past any row.
    multiset = ("\n".join(["a"] * 3000 + ["aa"] * 3000) + "\n").encode()
    for group, stdin in [("R:3000:a,aa", None), ("MC:3000:@/dev/stdin", multiset)]:
        for word, rows in [("a" * 4096, 3001 - 1096), ("a" * 4095 + "b", None), ("a" * 6001, None)]:
            began = time.monotonic()
            r = subprocess.run([NMLIST, "-d", "", group, "--start-at", word, "--count"], input=stdin,
                               capture_output=True)
            assert time.monotonic() - began < 5, (group, len(word))
            if rows is None:
                assert r.returncode == 2, r.stderr
            else:
                assert r.returncode == 0 and int(r.stdout) == rows, r.stderr


def test_a_row_of_65536_positions_is_found():
    # MP of 65535 a and one b, the b at position 65000: row 535 of 65536, one
    # search level per position.
    elements = ("a\n" * 65535 + "b\n").encode()
    word = " ".join(["a"] * 65000 + ["b"] + ["a"] * 535)
    # Half a second here; sanitizer builds take tens of times as long.
    r = subprocess.run([NMLIST, "MP:65536:@/dev/stdin", "--start-at", word, "--count"], input=elements,
                       capture_output=True, timeout=300)
    assert r.returncode == 0 and int(r.stdout) == 65536 - 535, (r.returncode, r.stderr[:200])


def mixed_radix_row(counts, k):
    """Each group's selection in row k of a product, the last group fastest."""
    digits = []
    for c in reversed(counts):
        digits.append(k % c)
        k //= c
    return digits[::-1]


def test_increment_rows_past_64_bits():
    # Row k of -i 1:12 ?a^12: its length, then k's digits in base 95 over
    # the charset as the one-position listing reads it.
    charset = run(["--mask", "?a"]).stdout.split(b"\n")[:-1]
    assert len(charset) == 95

    def row(k):
        length = 1
        while k >= 95**length:
            k -= 95**length
            length += 1
        return b"".join(charset[d] for d in mixed_radix_row([95] * length, k)) + b"\n"

    mask = ["-i", "1:12", "--mask", "?a" * 12]
    want = b"".join(row(k) for k in range(2**64 - 2, 2**64 + 3))
    assert run(mask + ["--skip", str(2**64 - 2), "--limit", "5"]).stdout == want
    assert run(mask + ["--skip", str(2**64 - 2), "--limit", "5", "-t", "3"]).stdout == want
    words = want.split(b"\n")[:-1]
    between = ["--start-at", words[1].decode(), "--stop-at", words[4].decode()]
    assert run(mask + between).stdout == b"".join(w + b"\n" for w in words[1:])
    assert run(mask + between + ["--size"]).stdout == f"4 lines\n{sum(len(w) + 1 for w in words[1:])} bytes\n".encode()
    assert run(mask + between + ["--count"]).stdout == b"4\n"
    total = sum(95**n for n in range(1, 13))
    assert run(mask + ["--size"]).stdout == (
        f"{total} lines\n{sum((n + 1) * 95**n for n in range(1, 13))} bytes\n".encode())
    # A skip past the rows of a listing names the skip as given.
    r = run(mask + ["--skip", str(total + 1)], check=False)
    assert r.returncode == 2 and str(total + 1).encode() in r.stderr, r.stderr
    assert r.stdout == b""
    r = run(["-i", "1:2", "--mask", "?d?d", "--skip", str(2**64 + 5)], check=False)
    assert r.returncode == 2 and str(2**64 + 5).encode() in r.stderr and b"110 rows" in r.stderr, r.stderr


# One group of each kind from CASES, taken so many times that the product
# passes 2^64 rows: sized whole and across row 2^64 from the groups' own
# listings, and found by its words there.
KIND_GROUPS = [c[0] for c in CASES[:6]]


@pytest.mark.parametrize("group", KIND_GROUPS)
def test_rows_and_bytes_past_64_bits_agree_with_the_groups_listings(group):
    alone = run([group]).stdout.split(b"\n")[:-1]
    count = len(alone)
    copies = 1
    while count**copies < 2**64:
        copies += 1
    args = [group] * copies
    rows = count**copies
    m = len(alone[0].split(b" "))  # every row of the group holds m elements
    # Each selection heads rows / count rows at each copy; a row has one space between elements and a line end.
    selection_bytes = sum(len(x) for x in alone) - count * (m - 1)
    whole = copies * selection_bytes * (rows // count) + rows * ((copies * m - 1) + 1)
    assert run(args + ["--size"]).stdout == f"{rows} lines\n{whole} bytes\n".encode()

    def row(k):
        return b" ".join(alone[d] for d in mixed_radix_row([count] * copies, k)) + b"\n"

    for first in (2**64 - 3, rows - 4):
        want = b"".join(row(k) for k in range(first, first + 4))
        near = ["--skip", str(first), "--limit", "4"]
        assert run(args + near).stdout == want
        assert run(args + near + ["--size"]).stdout == f"4 lines\n{len(want)} bytes\n".encode()
        for k in (first, first + 3):
            word = row(k)[:-1]
            # The first row that reads as the word: each copy's first selection of that text.
            parts = word.split(b" ")
            found = 0
            for c in range(copies):
                found = found * count + alone.index(b" ".join(parts[c * m:(c + 1) * m]))
            w = word.decode()
            assert run(args + ["--start-at", w, "--limit", "3"]).stdout == b"".join(row(j) for j in range(found, min(found + 3, rows)))
            assert run(args + ["--start-at", w, "--size"]).stdout == run(args + ["--skip", str(found), "--size"]).stdout
            assert run(args + ["--stop-at", w, "--skip", str(found - 2), "--size"]).stdout == (
                f"3 lines\n{sum(len(row(j)) for j in range(found - 2, found + 1))} bytes\n".encode())
            assert run(args + ["--stop-at", w, "--count"]).stdout == f"{found + 1}\n".encode()
