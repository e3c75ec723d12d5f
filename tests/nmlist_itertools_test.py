"""nmlist against Python's itertools and more-itertools: the product of each
group's selections of every kind, with skip and limit at the edges.

Run by ctest with NMLIST set to the program (pytest tests/nmlist_itertools_test.py).
"""

import itertools
import os
import subprocess

import more_itertools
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
    ("repetition", ["R:3:a,b,c"], [("R", 3, list("abc"))]),
    ("repetition_m_above_n", ["R:4:x,y", "T:3:0,1"], [("R", 4, ["x", "y"]), ("T", 3, ["0", "1"])]),
    ("tuples", ["T:2:a..d"], [("T", 2, list("abcd"))]),
    ("multiset_permutations", ["MP:4:b,a,b,c,a"], [("MP", 4, list("babca"))]),
    ("multiset_combinations", ["MC:3:b,a,b,c,a,b"], [("MC", 3, list("babcab"))]),
    ("every_kind", ["MP:2:x,y,x", "C:1:0..2", "R:2:p,q", "T:1:u,v", "MC:2:k,k,j", "P:1:1,2"],
     [("MP", 2, list("xyx")), ("C", 1, list("012")), ("R", 2, list("pq")), ("T", 1, list("uv")),
      ("MC", 2, list("kkj")), ("P", 1, list("12"))]),
]


def first_occurrence_order(elements, selections):
    """The distinct selections, ordered by the first positions of their elements."""
    first = {}
    for i, e in enumerate(elements):
        first.setdefault(e, i)
    return sorted(set(selections), key=lambda sel: [first[e] for e in sel])


def selections(kind, m, elements):
    if kind == "P":
        return list(itertools.permutations(elements, m))
    if kind == "C":
        return list(itertools.combinations(elements, m))
    if kind == "R":
        return list(itertools.combinations_with_replacement(elements, m))
    if kind == "T":
        return list(itertools.product(elements, repeat=m))
    if kind == "MP":
        return first_occurrence_order(elements, more_itertools.distinct_permutations(elements, m))
    # A combination of a multiset is a sub-multiset: the tuples that
    # distinct_combinations yields in position order, with equal elements not
    # side by side, can name one several times ('bab', 'bba').
    first = {e: elements.index(e) for e in elements}
    combos = [tuple(sorted(c, key=first.get)) for c in more_itertools.distinct_combinations(elements, m)]
    return first_occurrence_order(elements, combos)


def expected(groups, sep):
    parts = []
    for kind, m, elements in groups:
        parts.append(selections(kind, m, elements))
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


def test_mississippi_count():
    assert nmlist("MP:11:m,i,s,s,i,s,s,i,p,p,i", "--count") == "34650\n"
    assert len(set(itertools.permutations("mississippi"))) == 34650


@pytest.mark.parametrize("group,why", [
    ("MP:3:a,a", "more than its 2 elements"),
    ("MC:3:a,b", "more than its 2 elements"),
    ("T:128:0,1,2", "more than 2^128 - 1 selections"),
    ("X:1:a", "is none of P, C, R, T, MP, MC, D, IC, IP"),
])
def test_refusals_of_the_new_kinds(group, why):
    done = subprocess.run([NMLIST, group], stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
    assert done.returncode == 2
    assert why in done.stderr.decode()
