"""nmlist's constraints on a row's elements: --seq-max and --occurrence-max
byte for byte against maskprocessor (mp64), --max-run, --max-repeat and
--require against a filter written here over nmlist's own unfiltered listing,
and every numbering option (--count, --skip, --limit, --start-at, --stop-at,
--sample, --shuffle, --resume, -t, -z) on the filtered rows."""
import os
import shutil
import signal
import subprocess
import time
from collections import Counter

import pytest

NMLIST = os.environ.get("NMLIST", "build/default/nmlist/nmlist")
MP64 = shutil.which("mp64")


def run(*args, check=True):
    res = subprocess.run([NMLIST, *map(str, args)], capture_output=True)
    if check:
        assert res.returncode == 0, res.stderr
    return res


def custom_args(custom, long_form):
    out = []
    for k, cs in sorted(custom.items()):
        out += [f"--custom-charset{k}={cs}"] if long_form else [f"-{k}", cs]
    return out


# (mask, custom charsets, seq-max, occurrence-max, extra options for both)
MP64_CASES = [
    ("?1?1?1?1", {1: "ab"}, 3, 0, []),
    ("?1?1?1?1", {1: "ab"}, 0, 3, []),
    ("?l?l?l?l", {}, 2, 0, []),
    ("?l?l?l?l", {}, 0, 2, []),
    ("?d?d?d?d?d", {}, 3, 3, []),
    ("?1?1?1?1?1", {1: "abc"}, 2, 3, []),
    ("?1?2?1?2", {1: "?dab", 2: "ab?l"}, 3, 3, []),
    ("?1?2?3?1", {1: "?d", 2: "?d?u", 3: "0a"}, 2, 2, []),
    ("a?1?1?1", {1: "ab"}, 2, 0, []),
    ("?1a?1a?1", {1: "abc"}, 0, 3, []),
    ("?1a?1b?1", {1: "ab"}, 2, 3, []),
    ("c?1?1c", {1: "abc"}, 0, 2, []),
    ("?1a?1a", {1: "ab"}, 0, 3, ["--increment=2:4"]),
    ("?1?2a?1a", {1: "ab", 2: "ba"}, 0, 3, ["--increment=1:5"]),
    ("?s?s?s", {}, 3, 0, []),
    ("?u?l?d?s", {}, 2, 2, []),
    ("?1?1?1?1", {1: "abc"}, 0, 3, ["--increment=2:4"]),
    ("?1?1?1?1?1", {1: "ab?d"}, 3, 4, ["--increment=1:5"]),
    ("?1?1?1", {1: "616263"}, 0, 2, ["--hex-charset"]),
    ("?b?1", {1: "ab"}, 2, 0, []),
    ("?a?a?a", {}, 3, 3, []),
    ("?1?1?1?1?1?1", {1: "aAbB"}, 2, 2, []),
    ("?1?1?1?1", {1: "ab"}, 0, 0, []),  # 0: no limit in both
]


def mp64_lines(mask, custom, q, r, extra):
    args = [MP64] + custom_args(custom, False) + extra
    if q:
        args += ["-q", str(q)]
    if r:
        args += ["-r", str(r)]  # mp64 lists --occurrence-max in its help but takes only -r
    return subprocess.run(args + [mask], capture_output=True, check=True).stdout


def mask_len(mask, extra):
    n, i = 0, 0
    while i < len(mask):
        i += 2 if mask[i] == "?" or "--hex-charset" in extra else 1
        n += 1
    return n


def nm_args(mask, custom, q, r, extra):
    return custom_args(custom, True) + extra + ["--seq-max", q, "--occurrence-max", r, "--mask", mask]


@pytest.mark.skipif(MP64 is None, reason="mp64 not installed")
@pytest.mark.parametrize("mask,custom,q,r,extra", MP64_CASES)
def test_mp64_filters_byte_for_byte(tmp_path, mask, custom, q, r, extra):
    want = mp64_lines(mask, custom, q, r, extra)
    args = nm_args(mask, custom, q, r, extra)
    assert run(*args).stdout == want
    out = tmp_path / "out"
    run(*args, "-o", out)
    assert out.read_bytes() == want
    # ?b's lines hold line ends of their own: rows counted by length where they are of one.
    rows = want.count(b"\n") if extra and extra[0].startswith("--inc") else len(want) // (mask_len(mask, extra) + 1)
    assert run("--count", *args).stdout == b"%d\n" % rows


def test_mp64_refuses_one_as_nmlist_does():
    for opt in ("--seq-max", "--occurrence-max"):
        res = run(opt, 1, "--mask", "?d?d", check=False)
        assert res.returncode == 2 and b"at least 2" in res.stderr


# The reference filter: elements of a line, and whether they pass.
def classes_of(custom):
    lower, upper, digit = set("abcdefghijklmnopqrstuvwxyz"), set("ABCDEFGHIJKLMNOPQRSTUVWXYZ"), set("0123456789")
    sym = set(chr(c) for c in range(0x20, 0x7f)) - lower - upper - digit
    out = {"l": lower, "u": upper, "d": digit, "s": sym}
    for k, cs in custom.items():
        out[str(k)] = set(cs)
    return out


def passes(elems, max_run, max_repeat, require, classes):
    run_len = 0
    for i, e in enumerate(elems):
        run_len = run_len + 1 if i and elems[i - 1] == e else 1
        if max_run and run_len > max_run:
            return False
    if max_repeat and max(Counter(elems).values()) > max_repeat:
        return False
    for item in require.split(",") if require else []:
        name, span = item.split(":")
        lo, _, hi = span.partition("-")
        n = sum(1 for e in elems if e and set(e) <= classes[name])
        if n < int(lo or 0) or ("-" in span and hi and n > int(hi)):
            return False
    return True


# (unfiltered arguments, separator, custom charsets, --max-run, --max-repeat, --require)
FILTER_CASES = [
    (["--mask", "?l?u?d?s"], "", {}, 0, 0, "d:1,u:1,s:1-2"),
    (["--mask", "?1?1?1?1", "-1", "aB1!"], "", {1: "aB1!"}, 2, 0, "l:1,u:1-2,d:1,s:-1"),
    (["--mask", "?1?2?1?2?1", "-1", "ab1", "-2", "?d"], "", {1: "ab1", 2: "0123456789"}, 1, 2, "d:2-3,1:1-"),
    (["--mask", "?a?a"], "", {}, 1, 1, "s:1"),
    (["--mask", "?1?1?1?1?1", "-1", "aAz9"], "", {1: "aAz9"}, 0, 2, "u:-1,l:2-"),
    (["--mask", "?d?d?d?d?d"], "", {}, 2, 3, ""),
    (["C:1:a,b,c", "T:3:a,b,x", "P:1:b,c"], " ", {}, 2, 2, ""),
    (["T:4:ab,b,cc", "-d", "-"], "-", {}, 1, 0, "l:4"),
    (["T:3:1,2,3,a", "C:1:a,1"], " ", {}, 0, 1, "d:2"),
    # Groups of one element of every kind are positions of their selections' texts.
    (["D:1:a,b,c", "T:2:a,b,c", "MP:1:b,a,b", "IC:1:3"], " ", {}, 1, 2, ""),
    (["MC:1:x,y,x", "R:1:x,3", "IP:1:4", "P:1:4,x"], " ", {}, 1, 0, "d:2-"),
]


def filtered(args, sep, custom, max_run, max_repeat, require):
    lines = run(*args).stdout.splitlines(keepends=True)
    classes = classes_of(custom)
    keep = []
    for line in lines:
        text = line[:-1].decode("latin-1")
        elems = list(text) if sep == "" else text.split(sep)
        if passes(elems, max_run, max_repeat, require, classes):
            keep.append(line)
    return keep


def constraint_args(max_run, max_repeat, require):
    out = []
    if max_run:
        out += ["--max-run", max_run]
    if max_repeat:
        out += ["--max-repeat", max_repeat]
    if require:
        out += ["--require", require]
    return out


@pytest.mark.parametrize("case", FILTER_CASES)
def test_policies_and_products_against_a_filter(case):
    args, sep, custom, max_run, max_repeat, require = case
    want = filtered(*case)
    cargs = args + constraint_args(max_run, max_repeat, require)
    assert run(*cargs).stdout == b"".join(want)
    assert run("--count", *cargs).stdout == b"%d\n" % len(want)
    n = len(want)
    # Slices by --skip/--limit and by words, threads and compression: the same rows.
    for skip, limit, threads in [(0, 1, 1), (n // 3, 7, 1), (n - 1, 5, 1), (n, 3, 1), (n // 2, 3, 4), (1, n, 3)]:
        got = run("--skip", skip, "--limit", limit, "-t", threads, *cargs).stdout
        assert got == b"".join(want[skip:skip + limit])
    if n > 4:
        a, b = want[1][:-1].decode("latin-1"), want[n - 2][:-1].decode("latin-1")
        assert run("--start-at", a, "--stop-at", b, *cargs).stdout == b"".join(want[1:n - 1])
    assert run("-t", 4, *cargs).stdout == b"".join(want)
    size = run("--size", *cargs, check=False)
    if len(set(len(w) for w in want)) <= 1:
        assert size.stdout == b"%d lines\n%d bytes\n" % (n, sum(len(w) for w in want))
    else:  # elements of several lengths: refused
        assert size.returncode == 2


# Groups of several elements per row, checked row by row: (groups, --max-run, --max-repeat, --require)
BY_ROW_CASES = [
    (["P:2:a,b,c,d", "T:2:a,b"], 1, 0, ""),
    (["C:3:a,b,c,d,e", "P:1:a,x"], 0, 1, ""),
    (["R:3:a,b,c", "T:1:a,b"], 2, 2, ""),
    (["MP:4:a,a,b,c", "T:1:a,c"], 1, 2, ""),
    (["MC:3:a,a,b,b,1", "R:2:a,c"], 0, 2, "l:-4"),
    (["D:3:a,b,c,d", "T:2:a,d"], 1, 2, ""),
    (["IC:3:7", "T:1:1,2"], 1, 2, ""),
    (["IP:3:9", "P:2:1,2,3"], 0, 2, "d:3-"),
    (["P:1:a,a,b", "T:3:a,b"], 2, 0, ""),  # equal texts: one element at two indices
    (["T:2:A,b,1", "MP:3:x,x,1"], 2, 2, "u:1,d:1-"),
]


@pytest.mark.parametrize("case", BY_ROW_CASES)
def test_groups_of_several_elements_filter_row_by_row(tmp_path, case):
    groups, max_run, max_repeat, require = case
    want = filtered(groups, " ", {}, max_run, max_repeat, require)
    cargs = groups + constraint_args(max_run, max_repeat, require)
    assert want and run(*cargs).stdout == b"".join(want)
    assert run("-t", 4, "--limit", 5, *cargs).stdout == b"".join(want[:5])
    out = tmp_path / "z.zst"
    run("-z", "zstd", "-o", out, *cargs)
    assert subprocess.run(["zstd", "-dc", out], capture_output=True, check=True).stdout == b"".join(want)
    # What needs the count is refused, naming the group that has none.
    first = want[0][:-1].decode()
    for extra in (["--count"], ["--size"], ["--skip", 1], ["--sample", 1, "--seed", 1], ["--shuffle", 1],
                  ["--start-at", first], ["--resume", "-o", tmp_path / "r"]):
        res = run(*extra, *cargs, check=False)
        assert res.returncode == 2 and b"row by row" in res.stderr, (extra, res.stderr)


def test_shuffle_and_sample_number_the_filtered_rows():
    cargs = ["--max-run", 1, "--max-repeat", 2, "--require", "d:1", "--mask", "?1?1?1?1?1", "-1", "abc12"]
    ordered = run(*cargs).stdout.splitlines(keepends=True)
    n = len(ordered)
    shuffled = run("--shuffle", 5, *cargs).stdout.splitlines(keepends=True)
    assert sorted(shuffled) == sorted(ordered) and shuffled != ordered
    assert run("--shuffle", 5, "--skip", 10, "--limit", 20, *cargs).stdout == b"".join(shuffled[10:30])
    assert run("--shuffle", 5, "-t", 3, *cargs).stdout == b"".join(shuffled)
    sample = run("--sample", 50, "--seed", 9, *cargs).stdout.splitlines(keepends=True)
    assert len(set(sample)) == 50 and set(sample) <= set(ordered)
    sub = run("--sample", 10, "--seed", 9, "--skip", 100, "--limit", 30, *cargs).stdout.splitlines(keepends=True)
    assert len(set(sub)) == 10 and set(sub) <= set(ordered[100:130])
    assert run("--sample", n + 1, "--seed", 1, *cargs, check=False).returncode == 2


def test_compressed_output_holds_the_filtered_rows(tmp_path):
    cargs = ["--seq-max", 3, "--occurrence-max", 3, "--mask", "?d?d?d?d?d"]
    want = run(*cargs).stdout
    out = tmp_path / "z.zst"
    run("-z", "zstd", "-t", 2, "-o", out, *cargs)
    got = subprocess.run(["zstd", "-dc", out], capture_output=True, check=True).stdout
    assert got == want


def test_killed_listing_resumes_to_the_same_bytes(tmp_path):
    cargs = ["--seq-max", 3, "--occurrence-max", 4, "--mask", "?l?l?l?l?l"]
    full = tmp_path / "full"
    run("-o", full, *cargs)
    want = full.read_bytes()
    out = tmp_path / "killed"
    # A pipe that is read slowly keeps the run alive long enough to be killed mid-way.
    proc = subprocess.Popen([NMLIST, "-o", out, *map(str, cargs)], stderr=subprocess.DEVNULL)
    time.sleep(0.02)
    proc.send_signal(signal.SIGKILL)
    proc.wait()
    size = out.stat().st_size if out.exists() else 0
    assert want.startswith(out.read_bytes() if out.exists() else b"")
    # A cut line at the end, as a kill may leave it.
    with open(out, "ab") as f:
        f.write(want[size:size + 3])
    run("--resume", "-o", out, *cargs)
    assert out.read_bytes() == want
    # A file that is another listing is refused, not overwritten.
    other = tmp_path / "other"
    other.write_bytes(b"zzzzz\n")
    res = run("--resume", "-o", other, *cargs, check=False)
    assert res.returncode == 2 and other.read_bytes() == b"zzzzz\n"


def test_past_the_table_bound_counting_is_refused_and_listing_filters():
    # Many overlapping charsets with repeats: the count's table passes its bound.
    mask = "?1?2?3?4?a?1?2?3?4?a?1?2?3?4?a?1?2?3?4?a"
    cs = ["-1", "abcdefghij0123", "-2", "fghijklmno4567", "-3", "acegikmoqs0246", "-4", "bdfhjlnprt1357"]
    cargs = ["--max-repeat", 4, "--max-run", 2, "--require", "d:2-6,l:3-", *cs, "--mask", mask]
    res = run("--count", *cargs, check=False)
    assert res.returncode == 2 and b"4194304" in res.stderr, res.stderr
    assert run("--skip", 5, "--limit", 1, *cargs, check=False).returncode == 2
    got = run("--limit", 2000, *cargs).stdout.splitlines(keepends=True)
    classes = classes_of({})
    assert len(got) == 2000
    assert all(passes(list(g[:-1].decode()), 2, 4, "d:2-6,l:3-", classes) for g in got)
    # In listing order.
    assert got == sorted(got, key=lambda line: [(mask_order(mask, cs, i, ch)) for i, ch in enumerate(line[:-1])])


def mask_order(mask, cs, i, ch):
    # Index of character ch at position i of the mask (its charset's order).
    charsets = {cs[k][1]: cs[k + 1] for k in range(0, len(cs), 2)}
    name = mask[2 * i + 1]
    chars = charsets.get(name) or "".join(chr(c) for c in range(0x20, 0x7f))
    return chars.index(chr(ch))


@pytest.mark.parametrize("args,named", [
    (["--max-run", 0, "--mask", "?d"], b"at least 1"),
    (["--require", "x:1", "--mask", "?d"], b"CLASS"),
    (["--require", "d:3-1", "--mask", "?d"], b"below"),
    (["--require", "1:1", "--mask", "?d"], b"custom charset"),
    (["--max-run", 2, "--count", "P:2:a,b,c"], b"group 1 (P of 2) is checked row by row"),
    (["--max-run", 2, "--split-lines", 5, "-o", "x", "P:2:a,b,c"], b"--split-lines"),
    (["--max-run", 2, "--part", "1/2", "P:2:a,b,c"], b"--part"),
])
def test_bad_requests_exit_2_naming_them(args, named):
    res = run(*args, check=False)
    assert res.returncode == 2 and named in res.stderr, res.stderr


# (constraints, split lines, parts, extra options)
SPLIT_CASES = [
    (["--seq-max", 3, "--occurrence-max", 3, "--mask", "?d?1?d", "-1", "ab0"], 70, 1, []),
    (["--max-run", 1, "--require", "d:1", "--mask", "?1?1?1?1", "-1", "ab1"], 7, 3, []),
    (["--max-repeat", 2, "--mask", "?1?1?1", "-1", "xyz", "-i", "1:3"], 11, 4, []),
    (["--max-run", 1, "--mask", "?1?1?1?1", "-1", "abc"], 5, 2, ["--shuffle", 3]),
    (["--max-repeat", 1, "--mask", "?1?1?1", "-1", "abcd"], 9, 2, ["-z", "zstd"]),
    (["--max-run", 2, "T:3:a,b,c", "C:1:a,d"], 10, 5, ["-t", 3]),
]


def read_parts(files, compressed):
    if compressed:
        return b"".join(subprocess.run(["zstd", "-dc", f], capture_output=True, check=True).stdout for f in files)
    return b"".join(f.read_bytes() for f in files)


@pytest.mark.parametrize("case", SPLIT_CASES)
def test_split_lines_and_parts_window_the_filtered_rows(tmp_path, case):
    cargs, per, parts, extra = case
    extra = [str(e) for e in extra]
    z = "-z" in extra
    plain = [e for i, e in enumerate(extra) if e != "-z" and (i == 0 or extra[i - 1] != "-z")]
    want = run(*plain, *cargs).stdout
    lines = want.splitlines(keepends=True)
    n = len(lines)
    # One run's parts, each of per lines but the last, together the listing.
    run(*extra, "--split-lines", per, "-o", tmp_path / "s", *cargs)
    files = sorted(tmp_path.glob("s.*"))
    assert len(files) == (n + per - 1) // per
    assert read_parts(files, z) == want
    if not z:
        assert all(len(f.read_bytes().splitlines()) == per for f in files[:-1])
    # --part K/N: the shares in order are the listing, with and without --split-lines.
    shares = b"".join(run(*plain, "--part", f"{k}/{parts}", *cargs).stdout for k in range(1, parts + 1))
    assert shares == want
    counts = [int(run("--count", "--part", f"{k}/{parts}", *cargs).stdout) for k in range(1, parts + 1)]
    assert sum(counts) == n and max(counts) - min(counts) <= 1
    for k in range(1, parts + 1):
        run(*extra, "--part", f"{k}/{parts}", "--split-lines", per, "-o", tmp_path / "p", *cargs)
    assert read_parts(sorted(tmp_path.glob("p.*")), z) == want


def test_split_parts_resume_each_part(tmp_path):
    cargs = ["--seq-max", 3, "--occurrence-max", 4, "--mask", "?l?l?l?l"]
    want = run(*cargs).stdout
    out = tmp_path / "s"
    run("--split-lines", 40000, "-o", out, *cargs)
    files = sorted(tmp_path.glob("s.*"))
    whole = [f.read_bytes() for f in files]
    # A part cut mid-line, one emptied and the last gone, as a killed run leaves them.
    files[1].write_bytes(whole[1][:12345])
    files[2].write_bytes(b"")
    files[-1].unlink()
    run("--resume", "--split-lines", 40000, "-o", out, *cargs)
    assert [f.read_bytes() for f in sorted(tmp_path.glob("s.*"))] == whole
    assert b"".join(whole) == want
    # A part holding another listing's bytes is refused and left as it was.
    files[0].write_bytes(b"zzzz\n")
    res = run("--resume", "--split-lines", 40000, "-o", out, *cargs, check=False)
    assert res.returncode == 2 and files[0].read_bytes() == b"zzzz\n", res.stderr
    # Another layout beside them (the unsplit file) is refused too.
    files[0].write_bytes(whole[0])
    (tmp_path / "s").write_bytes(b"")
    res = run("--resume", "--split-lines", 40000, "-o", out, *cargs, check=False)
    assert res.returncode == 2, res.stderr


# (constraints and groups, output options, exact): listings far larger than any disk here
SPACE_CASES = [
    (["--max-run", 2, "--require", "d:1", "--mask", "?a?a?a?a?a?a?a?a?a?a?a"], ["-o", "out"], True),
    (["--max-run", 2, "--mask", "?a?a?a?a?a?a?a?a?a?a?a"], ["--split-lines", 10 ** 12, "-o", "out"], True),
    (["--max-repeat", 3, "--mask", "?a?a?a?a?a?a?a?a?a?a?a"], ["--stdout-file"], True),
    (["--max-run", 3, "T:60:a,bb"], ["-o", "out"], False),
]


@pytest.mark.parametrize("case", SPACE_CASES)
def test_free_space_check_takes_the_filtered_rows(tmp_path, case):
    cargs, out, exact = case
    n = int(run("--count", *cargs).stdout)
    seps = 59 if cargs[-1].startswith("T:") else 0
    least = min(len(e) for e in cargs[-1].split(":")[-1].split(",")) if seps else 1
    width = (60 * least + seps + 1) if seps else len(cargs[-1]) // 2 + 1
    if exact:
        assert run("--size", *cargs).stdout == b"%d lines\n%d bytes\n" % (n, n * width)
    want = (b"takes " if exact else b"takes at least ") + b"%d bytes, more than the " % (n * width)
    if out == ["--stdout-file"]:
        with open(tmp_path / "stdout", "wb") as f:
            res = subprocess.run([NMLIST, *map(str, cargs)], stdout=f, stderr=subprocess.PIPE)
        made = ["stdout"]
    else:
        res = subprocess.run([NMLIST, *map(str, out), *map(str, cargs)], capture_output=True, cwd=tmp_path)
        made = []
    assert res.returncode == 2 and want in res.stderr, res.stderr
    assert sorted(os.listdir(tmp_path)) == made and (not made or (tmp_path / "stdout").stat().st_size == 0)


@pytest.mark.skipif(shutil.which("mpirun") is None, reason="no mpirun")
def test_ranks_share_the_filtered_rows(tmp_path):
    cargs = ["--seq-max", 3, "--occurrence-max", 3, "--require", "d:-3", "--mask", "?d?1?d?1?d", "-1", "ab0"]
    want = run(*cargs).stdout
    # As tests/CMakeLists.txt runs the MPI tests, with no leak report under
    # AddressSanitizer for the MPI runtime's own allocations.
    env = dict(os.environ, OMPI_ALLOW_RUN_AS_ROOT="1", OMPI_ALLOW_RUN_AS_ROOT_CONFIRM="1",
               OMPI_MCA_rmaps_base_oversubscribe="1", OMPI_MCA_btl="self,vader", ASAN_OPTIONS="detect_leaks=0")
    out = tmp_path / "out"
    subprocess.run(["mpirun", "-n", "3", NMLIST, *map(str, cargs), "-o", out], env=env, check=True, timeout=120)
    assert b"".join((tmp_path / f"out.{r}").read_bytes() for r in range(3)) == want
    res = subprocess.run(["mpirun", "-n", "2", NMLIST, *map(str, cargs)], env=env, capture_output=True, timeout=120)
    assert res.returncode == 0 and res.stdout == want
