"""nmlist against Python's itertools: the product of permutations and
combinations of each group, with skip and limit at the edges.

Run by ctest with NMLIST set to the program (pytest tests/nmlist_itertools_test.py).
"""

import itertools
import os
import subprocess

import pytest

NMLIST = os.environ.get("NMLIST", "nmlist")

DIGITS = [str(d) for d in range(10)]

# (name, groups as nmlist takes them, (kind, m, elements) per group)
CASES = [
    ("mask", ["C:1:0..9"] * 4, [("C", 1, DIGITS)] * 4),
    ("permutations", ["P:3:a,b,c,d,e,f"], [("P", 3, list("abcdef"))]),
    ("combinations", ["C:4:1..8"], [("C", 4, [str(i) for i in range(1, 9)])]),
    ("mixed", ["P:2:ab,c,def", "C:2:w..z", "P:3:0..3"],
     [("P", 2, ["ab", "c", "def"]), ("C", 2, list("wxyz")), ("P", 3, list("0123"))]),
    ("m_zero", ["C:0:a,b", "P:2:x,y,z", "P:0:q"], [("C", 0, ["a", "b"]), ("P", 2, list("xyz")), ("P", 0, ["q"])]),
    ("one_group_whole", ["P:6:a..f"], [("P", 6, list("abcdef"))]),
    ("padded_numbers", ["C:2:08..12"], [("C", 2, ["08", "09", "10", "11", "12"])]),
]


def expected(groups, sep):
    parts = []
    for kind, m, elements in groups:
        pick = itertools.permutations if kind == "P" else itertools.combinations
        parts.append(list(pick(elements, m)))
    return [sep.join(e for sel in row for e in sel) for row in itertools.product(*parts)]


def nmlist(*args):
    done = subprocess.run([NMLIST, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
    assert done.returncode == 0, done.stderr.decode()
    return done.stdout.decode()


@pytest.mark.parametrize("name,args,groups", CASES, ids=[c[0] for c in CASES])
@pytest.mark.parametrize("sep", [" ", "", "-+-"])
def test_matches_itertools(name, args, groups, sep):
    lines = expected(groups, sep)
    assert nmlist("-d", sep, *args) == "".join(line + "\n" for line in lines)
    total = len(lines)
    for skip in sorted({0, 1, total // 3, total - 1, total}):
        for limit in sorted({0, 1, 2, total - skip, total + 1}):
            got = nmlist("-d", sep, "--skip", str(skip), "--limit", str(limit), *args)
            assert got == "".join(line + "\n" for line in lines[skip:skip + limit]), (skip, limit)
            assert nmlist("--count", "-s", str(skip), "-l", str(limit), *args) == f"{len(lines[skip:skip + limit])}\n"


def test_elements_from_a_file(tmp_path):
    words = ["alpha", "beta", "gamma delta", "ε"]
    path = tmp_path / "words"
    path.write_text("".join(w + "\n" for w in words), encoding="utf-8")
    lines = expected([("P", 2, words), ("C", 1, ["0", "1"])], ",")
    assert nmlist("-d", ",", f"P:2:@{path}", "C:1:0,1") == "".join(line + "\n" for line in lines)
