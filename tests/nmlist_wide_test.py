"""nmlist's 128-bit modes (--count past 2^64, --sample, --shuffle) against the
Python oracle of wide_oracle.py: its counts, its generator and sampler, its
Feistel order, and nmlist's own ordered listing for small products."""
import math
import os
import shutil
import signal
import string
import subprocess
import sys
import time

import pytest

sys.path.insert(0, os.path.dirname(__file__))
import wide_oracle as oracle  # noqa: E402

NMLIST = os.environ.get("NMLIST", "build/default/nmlist/nmlist")
LETTERS = list(string.ascii_lowercase)
DIGITS = [str(d) for d in range(10)]


def run(*args, check=True):
    res = subprocess.run([NMLIST, *map(str, args)], capture_output=True)
    if check:
        assert res.returncode == 0, res.stderr
    return res


def lines_of(groups, elements, numbers, sep=" "):
    out = []
    for k in numbers:
        idx = oracle.product_unrank(groups, k)
        row, at = [], 0
        for (kind, n, m), elems in zip(groups, elements):
            row += [elems[i] for i in idx[at:at + m]]
            at += m
        out.append(sep.join(row) + "\n")
    return "".join(out).encode()


BIG = ([("P", 26, 20), ("P", 10, 10)], [LETTERS, DIGITS], ["P:20:a..z", "P:10:0..9"])  # about 1.4 * 10^30 rows
SMALL = ([("P", 4, 2), ("C", 5, 3)], [LETTERS[:4], DIGITS[:5]], ["P:2:a..d", "C:3:0..4"])


@pytest.mark.parametrize("args,expected", [
    (["P:20:a..z", "P:10:0..9"], math.perm(26, 20) * math.factorial(10)),
    (["P:34:0..33"], math.factorial(34)),
    (["C:1:0..65535"] * 7 + ["C:1:0..65534"], 65536**7 * 65535),
    (["--skip", 2**64 + 5, "P:20:a..z"], math.perm(26, 20) - 2**64 - 5),
    (["--skip", 2**64, "--limit", 2**100, "P:20:a..z", "P:10:0..9"], 2**100),
    (["--limit", 2**128 - 1, "P:34:0..33"], math.factorial(34)),
])
def test_count_exact_past_64_bits(args, expected):
    assert run("--count", *args).stdout == b"%d\n" % expected


@pytest.mark.parametrize("args,named", [
    (["--count"] + ["C:1:0..65535"] * 8, b"128 bits"),                   # 2^128 rows
    (["--count", "P:34:0..33", "C:1:a,b"], b"128 bits"),
    (["--count", "--skip", math.factorial(34) + 1, "P:34:0..33"], b"--skip"),
    (["--count", "--skip", 2**128, "C:1:a"], b"--skip"),
    (["--sample", 3, "--seed", 2**64, "C:1:a..e"], b"--seed"),
    (["--sample", 3, "--seed", -1, "C:1:a..e"], b"--seed"),
    (["--sample", -3, "--seed", 1, "C:1:a..e"], b"--sample"),
    (["--sample", 6, "--seed", 1, "C:1:a..e"], b"--sample"),
    (["--sample", 3, "C:1:a..e"], b"--seed"),
    (["--seed", 3, "C:1:a..e"], b"--seed"),
    (["--shuffle", "x", "C:1:a..e"], b"--shuffle"),
    (["--shuffle", 2**64, "C:1:a..e"], b"--shuffle"),
    (["--skip", math.perm(26, 20) + 1, "P:20:a..z"], b"--skip"),
    (["--limit", 2**128, "P:20:a..z"], b"--limit"),
    (["P:21:0..99"], b"P:21:0..99"),  # more than 2^128 - 1 selections
])
def test_bad_input_exits_2_naming_the_argument(tmp_path, args, named):
    out = tmp_path / "out"
    res = run(*args, check=False) if "--count" in args else run(*args, "-o", out, check=False)
    assert res.returncode == 2
    assert named in res.stderr
    assert res.stdout == b""
    assert not out.exists()


def test_sample_matches_the_oracle():
    groups, elements, gargs = BIG
    rows = math.perm(26, 20) * math.factorial(10)
    for k, seed in [(1, 0), (50, 7), (1000, 2**64 - 1)]:
        got = run("--sample", k, "--seed", seed, *gargs).stdout
        assert got == lines_of(groups, elements, oracle.sample(rows, k, seed))
    # Drawn from the selected rows only, numbered from --skip.
    skip, limit = 2**70, 1000
    got = run("--sample", 20, "--seed", 3, "--skip", skip, "--limit", limit, *gargs).stdout
    assert got == lines_of(groups, elements, [skip + r for r in oracle.sample(limit, 20, 3)])


def test_sample_of_all_rows_is_a_permutation(tmp_path):
    groups, elements, gargs = SMALL
    ordered = run(*gargs).stdout.splitlines()
    got = run("--sample", len(ordered), "--seed", 11, "-o", tmp_path / "s", *gargs).stdout
    assert got == b""
    lines = (tmp_path / "s").read_bytes().splitlines()
    assert sorted(lines) == sorted(ordered) and lines != ordered


def test_shuffle_matches_the_oracle_at_any_position():
    groups, elements, gargs = BIG
    rows = math.perm(26, 20) * math.factorial(10)
    for skip in [0, 2**64 - 2, 2**99, rows - 5]:
        got = run("--shuffle", 42, "--skip", skip, "--limit", 5, "-d", "", *gargs).stdout
        want = lines_of(groups, elements, [oracle.shuffled(rows, 42, p) for p in range(skip, min(skip + 5, rows))], "")
        assert got == want


def test_ordered_listing_past_2_to_the_64(tmp_path):
    groups, elements, gargs = BIG
    rows = math.perm(26, 20) * math.factorial(10)
    for skip in [2**64 - 1, 2**64, 2**100, rows - 3]:
        got = run("--skip", skip, "--limit", 4, *gargs).stdout
        assert got == lines_of(groups, elements, range(skip, min(skip + 4, rows)))
    # A group of more than 2^64 selections is listed from its start.
    got = run("--limit", 3, "-d", ",", "P:21:0..29").stdout
    want = "".join(",".join(map(str, p)) + "\n" for p in [list(range(20)) + [20], list(range(20)) + [21],
                                                          list(range(20)) + [22]])
    assert got == want.encode()
    # Files, threads and --resume on that path too.
    args = ["--skip", 2**70, "--limit", 5000, *gargs]
    one = run(*args).stdout
    out = tmp_path / "o"
    run(*args, "-t", 4, "-o", out)
    assert out.read_bytes() == one
    out.write_bytes(one[: len(one) // 2 + 3])
    run(*args, "--resume", "-o", out)
    assert out.read_bytes() == one


# Each group within 64 bits, the product past them: listed by the text lister with 128-bit row numbers.
WIDE = ([("P", 26, 10), ("P", 26, 10), ("P", 10, 3)], [LETTERS, LETTERS, DIGITS], ["P:10:a..z", "P:10:a..z", "P:3:0..9"])


def test_ordered_listing_past_2_to_the_64_from_groups_within_64_bits(tmp_path):
    groups, elements, gargs = WIDE
    rows = math.perm(26, 10) ** 2 * math.perm(10, 3)
    for skip, limit in [(2**64 - 3, 6), (2**64 - 2, 1), (2**97, 5), (rows - 3, 10)]:
        got = run("--skip", skip, "--limit", limit, *gargs).stdout
        assert got == lines_of(groups, elements, range(skip, min(skip + limit, rows))), skip
    # Across 1 MiB chunks on threads, into a file, cut and resumed, and from a --skip below 2^64 - 1.
    for skip in [2**64 - 30000, 2**90]:
        args = ["--skip", skip, "--limit", 50000, *gargs]
        want = lines_of(groups, elements, range(skip, skip + 50000))
        assert run(*args, "-t", 3).stdout == want
        out = tmp_path / "o"
        run(*args, "-t", 4, "-o", out)
        assert out.read_bytes() == want
        out.write_bytes(want[: len(want) // 2 + 3])
        run(*args, "--resume", "-t", 2, "-o", out)
        assert out.read_bytes() == want
        run(*args, "--split-lines", 20000, "-o", tmp_path / "part")
        parts = sorted(p for p in os.listdir(tmp_path) if p.startswith("part."))
        assert parts == ["part.00", "part.01", "part.02"]
        assert b"".join((tmp_path / p).read_bytes() for p in parts) == want
        for p in parts:
            os.remove(tmp_path / p)
    # A file of another listing is refused, and kept.
    out.write_bytes(b"not a row\n")
    res = run("--skip", 2**90, "--limit", 10, "--resume", "-o", out, *gargs, check=False)
    assert res.returncode == 2 and out.read_bytes() == b"not a row\n"


def test_ordered_listing_across_2_to_the_64_in_shares_and_parts_on_threads(tmp_path):
    groups, elements, gargs = WIDE
    first, n = 2**64 - 70000, 150000
    want = lines_of(groups, elements, range(first, first + n))
    rows = ["--skip", first, "--limit", n, *gargs]
    for threads in (2, 8):
        # Three --part shares, each on threads, make the listing whole.
        got = b"".join(run(*rows, "--part", f"{k}/3", "-t", threads).stdout for k in (1, 2, 3))
        assert got == want, threads
    # Words past 2^64 name their rows; the rows between them listed on threads.
    words = want.split(b"\n")
    start, stop = words[80000].decode(), words[n - 1].decode()
    assert run("--start-at", start, "--stop-at", stop, "-t", 4, *gargs).stdout == want[want.index(words[80000]):]
    assert run("--start-at", start, "--stop-at", stop, "--count", *gargs).stdout == b"%d\n" % (n - 80000)
    # --split-lines parts, one of them cut and resumed on threads.
    run(*rows, "-t", 4, "--split-lines", 60000, "-o", tmp_path / "p")
    parts = [tmp_path / f"p.{i:02d}" for i in range(3)]
    assert b"".join(p.read_bytes() for p in parts) == want
    cut = parts[1].read_bytes()
    parts[1].write_bytes(cut[: len(cut) // 2 + 7])
    parts[2].unlink()
    run(*rows, "-t", 4, "--split-lines", 60000, "--resume", "-o", tmp_path / "p")
    assert b"".join(p.read_bytes() for p in parts) == want


def test_shuffle_lists_every_row_once_the_same_on_any_threads_and_files(tmp_path):
    groups, elements, gargs = SMALL
    ordered = run(*gargs).stdout
    one = run("--shuffle", 9, *gargs).stdout
    assert sorted(one.splitlines()) == sorted(ordered.splitlines()) and one != ordered
    assert one != run("--shuffle", 10, *gargs).stdout
    for threads in [2, 8, 32]:
        assert run("--shuffle", 9, "-t", threads, *gargs).stdout == one
    run("--shuffle", 9, "--split-lines", 7, "-t", 3, "-o", tmp_path / "part", *gargs)
    parts = sorted(p for p in os.listdir(tmp_path) if p.startswith("part."))
    assert parts[0] == "part.00" and len(parts) == math.ceil(len(one.splitlines()) / 7)
    assert b"".join((tmp_path / p).read_bytes() for p in parts) == one
    # --skip and --limit pick positions of the shuffled order.
    lines = one.splitlines(keepends=True)
    assert run("--shuffle", 9, "--skip", 5, "--limit", 11, *gargs).stdout == b"".join(lines[5:16])


def test_shuffle_resume_continues_after_the_last_complete_line(tmp_path):
    groups, elements, gargs = SMALL
    full = run("--shuffle", 4, *gargs).stdout
    out = tmp_path / "r"
    for cut in [0, 1, 7, len(full) // 2, len(full) - 1, len(full)]:
        out.write_bytes(full[:cut])
        run("--shuffle", 4, "--resume", "-o", out, *gargs)
        assert out.read_bytes() == full, cut
    out.write_bytes(b"not a row\n")
    res = run("--shuffle", 4, "--resume", "-o", out, *gargs, check=False)
    assert res.returncode == 2 and out.read_bytes() == b"not a row\n"
    out.write_bytes(full[: full.index(b"\n") + 1])
    res = run("--shuffle", 5, "--resume", "-o", out, *gargs, check=False)  # another seed's listing
    assert res.returncode == 2


def test_shuffle_killed_and_resumed_gives_the_same_bytes(tmp_path):
    gargs = ["P:5:a..j", "P:4:0..9", "-d", ""]  # 30240 * 5040 rows: long enough to kill mid-way
    limit = 3_000_000
    whole = tmp_path / "whole"
    run("--shuffle", 77, "--limit", limit, "-t", 4, "-o", whole, *gargs)
    out = tmp_path / "killed"
    # On a busy machine the run may end before this poll sees it begin: run again.
    for _ in range(5):
        out.unlink(missing_ok=True)
        proc = subprocess.Popen([NMLIST, "--shuffle", "77", "--limit", str(limit), "-o", str(out), *gargs])
        while proc.poll() is None and (not out.exists() or out.stat().st_size < 200_000):
            time.sleep(0.005)
        proc.send_signal(signal.SIGKILL)
        proc.wait()
        size = out.stat().st_size
        if size < whole.stat().st_size:
            break
    assert 0 < size < whole.stat().st_size
    run("--shuffle", 77, "--limit", limit, "-t", 3, "--resume", "-o", out, *gargs)
    assert out.read_bytes() == whole.read_bytes()


MPIRUN = shutil.which("mpirun")
# As tests/CMakeLists.txt runs the MPI tests: root in a container, more ranks than cores, shared memory,
# and no leak report under AddressSanitizer for the MPI runtime's own allocations.
MPI_ENV = dict(os.environ, OMPI_ALLOW_RUN_AS_ROOT="1", OMPI_ALLOW_RUN_AS_ROOT_CONFIRM="1",
               OMPI_MCA_rmaps_base_oversubscribe="1", OMPI_MCA_btl="self,vader", ASAN_OPTIONS="detect_leaks=0")


def mpirun(ranks, *args):
    res = subprocess.run([MPIRUN, "-n", str(ranks), NMLIST, *map(str, args)], capture_output=True, env=MPI_ENV,
                         timeout=120)
    assert res.returncode == 0, res.stderr
    return res


@pytest.mark.skipif(MPIRUN is None, reason="no mpirun")
def test_shuffle_under_mpirun_splits_positions(tmp_path):
    groups, elements, gargs = BIG
    args = ["--shuffle", 3, "--skip", 2**80, "--limit", 1000, *gargs]
    one = run(*args).stdout
    assert mpirun(3, *args).stdout == one  # rank 0 writes standard output alone
    mpirun(3, *args, "-o", tmp_path / "f")
    files = sorted(p for p in os.listdir(tmp_path) if p.startswith("f."))
    assert files == ["f.0", "f.1", "f.2"]
    assert b"".join((tmp_path / p).read_bytes() for p in files) == one
    # A rank's file cut short is resumed by the same job.
    cut = (tmp_path / "f.1").read_bytes()
    (tmp_path / "f.1").write_bytes(cut[: len(cut) // 3])
    mpirun(3, *args, "-o", tmp_path / "f", "--resume")
    assert b"".join((tmp_path / p).read_bytes() for p in files) == one
    ordered = ["--skip", 2**80, "--limit", 1000, *gargs]  # listing order past 2^64
    mpirun(2, *ordered, "-o", tmp_path / "g")
    assert (tmp_path / "g.0").read_bytes() + (tmp_path / "g.1").read_bytes() == run(*ordered).stdout
    mpirun(2, *args, "-o", tmp_path / "s", "--split-lines", 300)
    parts = sorted(p for p in os.listdir(tmp_path) if p.startswith("s."))
    assert parts == ["s.00", "s.01", "s.02", "s.03"]
    assert b"".join((tmp_path / p).read_bytes() for p in parts) == one


@pytest.mark.skipif(MPIRUN is None, reason="no mpirun")
def test_ordered_listing_past_2_to_the_64_under_mpirun(tmp_path):
    groups, elements, gargs = WIDE
    args = ["--skip", 2**64 - 1000, "--limit", 3000, *gargs]
    want = lines_of(groups, elements, range(2**64 - 1000, 2**64 + 2000))
    assert mpirun(3, *args).stdout == want
    mpirun(3, *args, "-t", 2, "-o", tmp_path / "f")
    files = [tmp_path / f"f.{r}" for r in range(3)]
    assert b"".join(f.read_bytes() for f in files) == want
    cut = files[1].read_bytes()
    files[1].write_bytes(cut[: len(cut) // 3])
    mpirun(3, *args, "-o", tmp_path / "f", "--resume")
    assert b"".join(f.read_bytes() for f in files) == want


def test_masks_in_the_128_bit_modes():
    # A mask of one length is one product: counted past 2^64, shuffled and sampled as groups are.
    assert run("--mask", "?a" * 10, "--count").stdout == f"{95**10}\n".encode()
    ordered = run("--mask", "?d?l").stdout
    assert sorted(run("--mask", "?d?l", "--shuffle", 5).stdout.splitlines()) == ordered.splitlines()
    assert run("--mask", "?d?l", "--sample", 4, "--seed", 1).stdout == run(
        "-d", "", "C:1:0..9", "C:1:a..z", "--sample", 4, "--seed", 1).stdout
    # Shuffled by row number, not started at a word: refused, nothing written.
    res = run("--mask", "?d?d", "-i", "1:2", "--shuffle", 1, "--start-at", "5", check=False)
    assert res.returncode == 2 and b"--start-at" in res.stderr and res.stdout == b""


def letters_times(times, count):
    """The first `count` letters, each `times` times in a row: a,a,b,b,..."""
    return [c for c in LETTERS[:count] for _ in range(times)]


MP_ELEMS = letters_times(3, 12)
MC_ELEMS = [str(v) for v in range(80) for _ in range(2)]
# The other kinds past 2^64 selections: (groups as the oracle numbers them, elements, nmlist's arguments).
KINDS_PAST_64 = [
    ([("T", 2, 70)], [["0", "1"]], ["T:70:0,1"]),
    ([("R", 40, 30)], [[str(v) for v in range(40)]], ["R:30:0..39"]),
    ([("MP", (3,) * 12, 36)], [MP_ELEMS], ["MP:36:" + ",".join(MP_ELEMS)]),
    ([("MC", (2,) * 80, 80)], [MC_ELEMS], ["MC:80:" + ",".join(MC_ELEMS)]),
    ([("T", 2, 64), ("MP", (2, 1, 1), 4), ("R", 3, 2)], [["0", "1"], list("xxyz"), list("pqr")],
     ["T:64:0,1", "MP:4:x,x,y,z", "R:2:p,q,r"]),
]


@pytest.mark.parametrize("groups,elements,gargs", KINDS_PAST_64, ids=[c[2][0][:6] for c in KINDS_PAST_64])
def test_other_kinds_counted_and_listed_past_2_to_the_64(groups, elements, gargs):
    rows = oracle.product_count(groups)
    assert rows > 2**64
    assert run("--count", *gargs).stdout == b"%d\n" % rows
    assert run("--count", "--skip", 2**64 + 1, *gargs).stdout == b"%d\n" % (rows - 2**64 - 1)
    for skip in sorted({2**64 - 1, 2**64, 2**64 + 1, rows // 3, rows - 3}):
        got = run("--skip", skip, "--limit", 3, "-d", ",", *gargs).stdout
        assert got == lines_of(groups, elements, range(skip, min(skip + 3, rows)), ","), skip


def test_other_kinds_past_2_to_the_128_are_refused():
    for group in ["T:81:0,1,2", "R:66:0..66", "MP:40:" + ",".join(letters_times(2, 20))]:
        res = run("--count", group, check=False)
        assert res.returncode == 2 and res.stdout == b""
        assert b"more than 2^128 - 1 selections" in res.stderr and group[:8].encode() in res.stderr
