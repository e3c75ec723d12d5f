"""nmlist's hashcat mask language: mask files, charset files, eight custom
charsets, ?h/?H, --utf8, masks beside groups and --increment-inverse, against
hashcat --stdout (order aside: hashcat runs the leftmost position fastest, so
each mask's lines are compared as sets) and Python oracles in nmlist's order.

Run by ctest with NMLIST set to the program. The hashcat cases skip when it is
absent; hashcat runs with its home, data and session files in tmp_path.
"""

import itertools
import os
import shutil
import subprocess
import sys

import pytest

sys.path.insert(0, os.path.dirname(__file__))
import wide_oracle as oracle  # noqa: E402

NMLIST = os.environ.get("NMLIST", "nmlist")
HASHCAT = shutil.which("hashcat")
SHARE = "/usr/share/hashcat"
needs_hashcat = pytest.mark.skipif(HASHCAT is None or not os.path.isdir(SHARE), reason="hashcat is not installed")

BUILTIN = {
    "l": bytes(range(ord("a"), ord("z") + 1)),
    "u": bytes(range(ord("A"), ord("Z") + 1)),
    "d": b"0123456789",
    "h": b"0123456789abcdef",
    "H": b"0123456789ABCDEF",
    "s": bytes(list(range(0x20, 0x30)) + list(range(0x3a, 0x41)) + list(range(0x5b, 0x61)) + list(range(0x7b, 0x7f))),
    "a": bytes(range(0x20, 0x7f)),
}


def run(*args, check=True):
    p = subprocess.run([NMLIST, *(a if isinstance(a, bytes) else str(a) for a in args)], capture_output=True,
                       timeout=120)
    if check:
        assert p.returncode == 0, p.stderr.decode(errors="replace")
    return p


def hashcat(tmp_path, *args):
    """hashcat --stdout's lines, with every file it writes kept in tmp_path."""
    home = tmp_path / "hchome"
    env = dict(os.environ, HOME=str(home), XDG_DATA_HOME=str(home / "data"),
               XDG_CACHE_HOME=str(home / "cache"), XDG_CONFIG_HOME=str(home / "config"))
    p = subprocess.run([HASHCAT, "--stdout", "-a", "3", "--markov-disable", "--potfile-disable",
                        "--session", "nmlisttest", *map(str, args)], capture_output=True, env=env, timeout=120)
    assert p.returncode == 0, p.stderr.decode(errors="replace")
    return p.stdout.splitlines()


def unique(items):
    return list(dict.fromkeys(items))


def oracle_charset(text, custom=None):
    """A charset as Python reads the mask language: bytes, ?x built-ins, ?N customs."""
    out, i = [], 0
    while i < len(text):
        if text[i:i + 1] == b"?":
            x = chr(text[i + 1])
            i += 2
            if x == "?":
                out.append(b"?")
            elif x.isdigit():
                out += custom[int(x)]
            else:
                out += [bytes([c]) for c in BUILTIN[x]]
        else:
            out.append(text[i:i + 1])
            i += 1
    return out


def oracle_positions(mask, custom):
    cs = {int(k): unique(oracle_charset(v)) for k, v in custom.items()}
    out, i = [], 0
    while i < len(mask):
        piece = mask[i:i + 2] if mask[i:i + 1] == b"?" else mask[i:i + 1]
        out.append(unique(oracle_charset(piece, cs)))
        i += len(piece)
    return out


def oracle_lines(positions):
    return [b"".join(t) for t in itertools.product(*positions)]


def mask_file_lines(path):
    """(custom charsets, mask) per line of a shipped mask file that has no escapes."""
    out = []
    for raw in open(path, "rb").read().splitlines():
        if not raw or raw.startswith(b"#"):
            continue
        assert b"\\" not in raw
        fields = raw.split(b",")
        out.append(({k + 1: f for k, f in enumerate(fields[:-1])}, fields[-1]))
    return out


def row_count(custom, mask):
    n = 1
    for p in oracle_positions(mask, custom):
        n *= len(p)
    return n


# Every mask file hashcat ships.
SHIPPED = sorted(n for n in os.listdir(f"{SHARE}/masks") if n.endswith(".hcmask")) if os.path.isdir(f"{SHARE}/masks") else []


@needs_hashcat
@pytest.mark.parametrize("name", SHIPPED)
def test_shipped_mask_file_count_is_the_sum_over_its_lines(name):
    path = f"{SHARE}/masks/{name}"
    assert int(run("--mask-file", path, "--count").stdout) == sum(row_count(c, m) for c, m in mask_file_lines(path))


@needs_hashcat
def test_shipped_mask_file_windows_are_its_lines(tmp_path):
    """The rows of a few small lines deep in the file, numbered across it, are those lines' rows."""
    path = f"{SHARE}/masks/rockyou-1-60.hcmask"
    lines = mask_file_lines(path)
    counts = [row_count(c, m) for c, m in lines]
    prefix = list(itertools.accumulate([0] + counts))
    small = [i for i, n in enumerate(counts) if n <= 3000]
    picked = small[len(small) // 3::max(1, len(small) // 4)][:3]
    got = []
    for i in picked:
        custom, mask = lines[i]
        window = run("--mask-file", path, "--skip", prefix[i], "--limit", counts[i]).stdout.splitlines()
        assert window == oracle_lines(oracle_positions(mask, custom)), i
        got += window
    # hashcat starts slowly: one run over the picked lines.
    f = tmp_path / "picked.hcmask"
    f.write_bytes(b"".join(b",".join([*lines[i][0].values(), lines[i][1]]) + b"\n" for i in picked))
    assert sorted(got) == sorted(hashcat(tmp_path, f))


@needs_hashcat
def test_mask_file_of_shipped_lines_whole(tmp_path):
    """Small lines of a shipped file as one file: the listing is each line's rows, in file order."""
    picked = [lm for lm in mask_file_lines(f"{SHARE}/masks/rockyou-1-60.hcmask") if row_count(*lm) <= 2000][:12]
    f = tmp_path / "small.hcmask"
    f.write_bytes(b"".join(b",".join([*c.values(), m]) + b"\n" for c, m in picked))
    got = run("--mask-file", f).stdout.splitlines()
    want = [w for c, m in picked for w in oracle_lines(oracle_positions(m, c))]
    assert got == want
    assert sorted(got) == sorted(hashcat(tmp_path, f))


@needs_hashcat
@pytest.mark.parametrize("charsets, hex_flag", [(["combined/German.hcchr", "base58.hcchr"], False), (["hex"], True)])
def test_shipped_charset_files(tmp_path, charsets, hex_flag):
    flags = ["--hex-charset"] if hex_flag else []
    got = []
    paths = []
    for charset in charsets:
        path = f"{SHARE}/charsets/{charset}"
        if hex_flag:
            path = tmp_path / "hex.hcchr"
            path.write_bytes(b"41422d7a41\n")
        paths.append(str(path))
        lines = run(*flags, "-1", path, "--mask", "?1?d").stdout.splitlines()
        raw = open(path, "rb").read().rstrip(b"\r\n")
        first = unique([bytes.fromhex(raw[i:i + 2].decode()) for i in range(0, len(raw), 2)] if hex_flag
                       else [raw[i:i + 1] for i in range(len(raw))])
        assert lines == oracle_lines([first, [bytes([c]) for c in b"0123456789"]])
        got += lines
    # hashcat starts slowly: one run, the charset files as fields of a mask file.
    f = tmp_path / "charsets.hcmask"
    f.write_text("".join(p + ",?1?d\n" for p in paths))
    assert sorted(got) == sorted(hashcat(tmp_path, *flags, f))
    assert run(*flags, "--mask-file", f).stdout.splitlines() == got


@needs_hashcat
def test_mask_file_escapes_comments_and_charset_files(tmp_path):
    (tmp_path / "few.hcchr").write_bytes(b"x?z\r\n")
    text = (b"# a comment line\r\n"
            b"\r\n"
            b"ab\\,c,?1?d\r\n"
            b"few.hcchr,?l?d,?1?2\n"
            b"\\#?u\n"
            b"a\\\\b,?1-?1\n")
    f = tmp_path / "esc.hcmask"
    f.write_bytes(text)
    got = run("--mask-file", f).stdout.splitlines()
    want = (oracle_lines([[b"a", b"b", b",", b"c"], [bytes([c]) for c in b"0123456789"]]) +
            oracle_lines([[b"x", b"?", b"z"], oracle_charset(b"?l?d")]) +
            oracle_lines([[b"#"], oracle_charset(b"?u")]) +
            oracle_lines([[b"a", b"\\", b"b"], [b"-"], [b"a", b"\\", b"b"]]))
    assert got == want
    os.chdir(tmp_path)  # hashcat reads few.hcchr from where it runs
    assert sorted(got) == sorted(hashcat(tmp_path, f))
    # A .hcmask given to --mask is read as a mask file.
    assert run("--mask", f).stdout.splitlines() == want


@pytest.mark.parametrize("custom, mask", [
    ({5: b"?h", 6: b"xy", 7: b"?H", 8: b"q?d"}, b"?5?6?7?8"),
    ({8: b"?u?h"}, b"-?8?h"),
    ({1: b"ab", 5: b"ba?d"}, b"?H?1?5"),
])
def test_custom_charsets_5_to_8_and_hex_digits(custom, mask):
    args = [a for k, v in custom.items() for a in (f"-{k}", v)]
    got = run(*args, "--mask", mask.decode()).stdout.splitlines()
    assert got == oracle_lines(oracle_positions(mask, custom))


UTF8_CASES = [
    # (custom charsets, mask, positions as code points)
    ({1: "aä€"}, "?1x", [["a", "ä", "€"], ["x"]]),
    ({2: "ü?dü𝄞"}, "é?2", [["é"], ["ü"] + list("0123456789") + ["𝄞"]]),
    ({1: "日本", 3: "?l"}, "?1?3語", [["日", "本"], list("abcdefghijklmnopqrstuvwxyz"), ["語"]]),
]


@pytest.mark.parametrize("custom, mask, positions", UTF8_CASES)
def test_utf8_code_points_are_elements(custom, mask, positions):
    args = [a for k, v in custom.items() for a in (f"-{k}", v)]
    got = run("--utf8", *args, "--mask", mask).stdout.decode().splitlines()
    assert got == ["".join(t) for t in itertools.product(*positions)]
    assert int(run("--utf8", *args, "--mask", mask, "--count").stdout) == len(got)


def test_utf8_charset_file_and_hex_and_ranges(tmp_path):
    f = tmp_path / "greek.hcchr"
    f.write_bytes("αβγα\n".encode())
    got = run("--utf8", "-1", f, "--mask", "?1?1").stdout.decode().splitlines()
    assert got == ["".join(t) for t in itertools.product("αβγ", repeat=2)]
    hexed = run("--utf8", "--hex-charset", "-1", "c3a4e282ac", "--mask", "?1").stdout.decode().splitlines()
    assert hexed == ["ä", "€"]
    ranged = run("--utf8", "-d", "", "T:2:α..ε").stdout.decode().splitlines()
    assert ranged == ["".join(t) for t in itertools.product([chr(c) for c in range(ord("α"), ord("ε") + 1)], repeat=2)]
    # Without --utf8 the same bytes are bytes, as maskprocessor takes them.
    assert len(run("-1", "ä€", "--mask", "?1").stdout.splitlines()) == 5


def test_masks_beside_groups_are_one_product(tmp_path):
    words = ["password", "abc", "x"]
    (tmp_path / "w.txt").write_text("".join(w + "\n" for w in words))
    w = f"T:1:@{tmp_path / 'w.txt'}"
    digits = [str(d) for d in range(10)]
    after = run(w, "--mask", "?d?d").stdout.decode().splitlines()
    assert after == [a + b + c for a, b, c in itertools.product(words, digits, digits)]
    before = run("--mask", "?d?d", w).stdout.decode().splitlines()
    assert before == [b + c + a for b, c, a in itertools.product(digits, digits, words)]
    # With -i, a mask file and --start-at, across the products.
    inc = run(w, "-i", "1:2", "--mask", "?d?d").stdout.decode().splitlines()
    assert inc == ([a + b for a, b in itertools.product(words, digits)] +
                   [a + b + c for a, b, c in itertools.product(words, digits, digits)])
    f = tmp_path / "two.hcmask"
    f.write_text("?d\nab,?1?1\n")
    both = run("--mask-file", f, w).stdout.decode().splitlines()
    want = ([b + a for b, a in itertools.product(digits, words)] +
            [b + c + a for b, c, a in itertools.product("ab", "ab", words)])
    assert both == want
    k = want.index("bapassword")
    assert run("--mask-file", f, w, "--start-at", "bapassword").stdout.decode().splitlines() == want[k:]
    # A group past what the row numbers hold is named as given, on either side of the mask.
    for args in (["T:30:a..z", "--mask", "?d"], ["--mask", "?d?d", w, "T:30:a..z"]):
        p = run(*args, "--count", check=False)
        assert p.returncode == 2 and b"'T:30:a..z'" in p.stderr and b"mask" not in p.stderr, p.stderr


@pytest.mark.parametrize("inc", ["1:3", "2:4", "3:3"])
def test_increment_inverse_grows_from_the_right(inc):
    mask, pos = "?da?l", [list("0123456789"), ["a"], list("abcdefghijklmnopqrstuvwxyz")]
    lo, hi = map(int, inc.split(":"))
    hi = min(hi, len(pos))
    got = run("-i", inc, "--increment-inverse", "--mask", mask).stdout.decode().splitlines()
    assert got == ["".join(t) for n in range(lo, hi + 1) for t in itertools.product(*pos[len(pos) - n:])]


def test_mask_file_options_number_one_listing(tmp_path):
    f = tmp_path / "opts.hcmask"
    f.write_text("?d?d\nxy,?1?d\n?l\n")
    whole = run("--mask-file", f).stdout
    lines = whole.splitlines(keepends=True)
    assert len(lines) == 100 + 20 + 26
    assert run("--mask-file", f, "--skip", 95, "--limit", 30).stdout == b"".join(lines[95:125])
    assert run("--mask-file", f, "--start-at", "y7", "--stop-at", "c").stdout == b"".join(lines[117:123])
    assert run("--mask-file", f, "-t", 3).stdout == whole
    assert run("--mask-file", f, "--size").stdout == f"{len(lines)} lines\n{len(whole)} bytes\n".encode()
    out = tmp_path / "o"
    run("--mask-file", f, "-o", out, "--split-lines", 50, "-z", "zstd")
    parts = sorted(tmp_path.glob("o.*"))
    assert len(parts) == 3
    if shutil.which("zstd"):
        cat = b"".join(subprocess.run(["zstd", "-dc", p], capture_output=True, check=True).stdout for p in parts)
        assert cat == whole
    (tmp_path / "r").write_bytes(whole[:777])
    run("--mask-file", f, "-o", tmp_path / "r", "--resume")
    assert (tmp_path / "r").read_bytes() == whole


ACROSS = [
    # (mask file text or a shipped file, options beside it, sample K, --skip/--limit of the sample or None,
    #  shuffle positions): --sample and --shuffle number the rows across the file's products
    (b"?d?d\nxy,?1?d\n?l\n", [], 40, None, [0, 57, 143]),
    (b"?d?d\nxy,?1?d\n?l\n", [], 7, (90, 35), [99, 120]),
    (b"?u?d\n?l\n", ["-i", "1:2", "--increment-inverse"], 25, None, [0, 200, "last"]),
    (b"ab,?1?d\n?d\n", ["T:1:red,blue"], 12, None, [5, 20, 43]),
    ("rockyou-7-2592000.hcmask", [], 8, (10**12, 10**6), [0, 7 * 10**14, "last"]),
    ("8char-1l-1u-1d-1s-compliant.hcmask", ["-i", "7:8"], 6, None, [2**40, "last"]),
]


@pytest.mark.parametrize("source, beside, k, window, positions", ACROSS)
def test_sample_and_shuffle_of_a_mask_file_are_rows_of_its_listing(tmp_path, source, beside, k, window, positions):
    if isinstance(source, bytes):
        f = tmp_path / "across.hcmask"
        f.write_bytes(source)
    else:
        f = f"{SHARE}/masks/{source}"
        if not os.path.exists(f):
            pytest.skip("hashcat's mask files are not installed")
    args = [*beside, "--mask-file", f]
    total = int(run(*args, "--count").stdout)

    def row(n):
        """Row n of the ordered listing: the oracle, by --skip."""
        return run(*args, "--skip", n, "--limit", 1).stdout

    first, rows = window or (0, total)
    got = run(*args, "--sample", k, "--seed", 9, *(["--skip", first, "--limit", rows] if window else [])).stdout
    assert got == b"".join(row(first + r) for r in oracle.sample(rows, k, 9))
    at = [total - 1 if p == "last" else p for p in positions]
    for p in at:
        got = run(*args, "--shuffle", 4, "--skip", p, "--limit", 1, "-t", 2).stdout
        assert got == row(oracle.shuffled(total, 4, p)), p
    if total <= 400:
        # Every row once, into files as into a pipe.
        whole = run(*args, "--shuffle", 4).stdout
        assert sorted(whole.splitlines()) == sorted(run(*args).stdout.splitlines())
        run(*args, "--shuffle", 4, "-o", tmp_path / "s", "--split-lines", 100)
        assert b"".join(p.read_bytes() for p in sorted(tmp_path.glob("s.*"))) == whole


BAD_LINES = [
    # (file text, flags, "line:column" named, words of the message)
    (b"?d\n?d\\x\n", [], "2:3", "bad escape"),
    (b"?d?d\n\n#\n?d?q\n", [], "4:3", "unknown charset ?q"),
    (b"nothere.hcchr,?1\n", [], "1:1", "cannot read charset file"),
    (b"?d\nab\xc3(,?1\n", ["--utf8"], "2:3", "0xc3"),
    (b"a,b,c,d,e,f,g,h,i,?1\n", [], "1:18", "more than 8"),
    (b"?1?d\n", [], "1:1", "no custom charset 1"),
    (b"ab\\\n", [], "1:3", "backslash ends"),
]


@pytest.mark.parametrize("text, flags, where, words", BAD_LINES)
def test_bad_line_exits_2_naming_file_line_and_column(tmp_path, text, flags, where, words):
    f = tmp_path / "bad.hcmask"
    f.write_bytes(text)
    p = run(*flags, "--mask-file", f, check=False)
    assert p.returncode == 2 and p.stdout == b""
    err = p.stderr.decode(errors="replace")
    assert f"{f}:{where}:" in err and words in err, err


def test_missing_mask_file_and_bad_utf8_charset_exit_2(tmp_path):
    p = run("--mask-file", tmp_path / "none.hcmask", check=False)
    assert p.returncode == 2 and "none.hcmask" in p.stderr.decode()
    p = run("--utf8", "-1", b"a\xffb", "--mask", "?1", check=False)
    assert p.returncode == 2


def test_long_mask_file_lists_in_bounded_memory(tmp_path):
    """Twenty thousand lines of eight positions, as hashcat's 8char files: counted, skipped
    into and listed under a 1 GB address space."""
    import resource

    # A sanitizer maps terabytes of shadow memory up front: no address-space cap there.
    sanitized = bool(os.environ.get("NMCALC_SANITIZE"))

    def cap():
        if not sanitized:
            resource.setrlimit(resource.RLIMIT_AS, (1 << 30, 1 << 30))
        resource.setrlimit(resource.RLIMIT_FSIZE, (1 << 24, 1 << 24))

    shapes = [({}, b"?l?u?d?s?a?l?d"), ({1: b"xyz"}, b"?1?d?1?a?s?u?a"), ({}, b"?u?s?a?l?d?a?l"),
              ({1: b"?d?s", 2: b"QR"}, b"?2?1?1?a?a?l?u")]
    lines = [(c, m + b"%d" % (i % 7)) for i in range(20000) for c, m in [shapes[i % len(shapes)]]]
    f = tmp_path / "long.hcmask"
    f.write_bytes(b"".join(b",".join([*c.values(), m]) + b"\n" for c, m in lines))

    def capped(*args):
        p = subprocess.run([NMLIST, "--mask-file", str(f), *map(str, args)], capture_output=True, timeout=120,
                           preexec_fn=cap)
        assert p.returncode == 0, p.stderr.decode(errors="replace")
        return p.stdout

    counts = [row_count(c, m) for c, m in lines]
    assert int(capped("--count")) == sum(counts)
    prefix = list(itertools.accumulate([0] + counts))
    # A window across two lines deep in the file.
    at = len(lines) - 3
    skip = prefix[at] + counts[at] - 5
    last = [p[-1] for p in oracle_positions(lines[at][1], lines[at][0])]
    tail = [b"".join(last[:-2]) + a + b for a, b in itertools.product(*oracle_positions(lines[at][1], lines[at][0])[-2:])]
    first = oracle_positions(lines[at + 1][1], lines[at + 1][0])
    want = tail[-5:] + [b"".join(p[0] for p in first[:-1]) + e for e in first[-1][:3]]
    assert capped("--skip", skip, "--limit", len(want)).splitlines() == want
