"""Bad groups, indices, rows and arguments: the exception and its message."""

import numpy as np
import pytest

import nmcalc

BAD_GROUPS = [
    ([("X", "abc", 1)], ValueError, r"group 0: kind must be one of 'P', 'C', 'R', 'T', 'MP', 'MC', 'D', 'IC', 'IP', 'S', not 'X'"),
    ([("P", "abc", 1), ("p", "abc", 1)], ValueError, r"group 1: kind must be one of 'P', 'C', 'R', 'T', 'MP', 'MC'"),
    ([("P", "abc", 1), (1, "abc", 1)], TypeError, r"group 1: kind must be one of 'P', 'C', 'R', 'T', 'MP', 'MC', 'D', 'IC', 'IP', 'S', not int"),
    ([("P", "abc", -1)], ValueError, r"group 0: m must not be negative, got -1"),
    ([("C", "abc", -(10**30))], ValueError, r"group 0: m must not be negative"),
    ([("P", "abc", 10**30)], ValueError, r"group 0: m = 1000000000000000000000000000000 is more than 65536"),
    ([("C", "abc", 1), ("P", "abc", 4)], ValueError, r"group 1: P\(3, 4\) takes more elements \(4\) than the group has \(3\)"),
    ([("D", "ab", 3)], ValueError, r"group 0: D\(2, 3\) takes more elements \(3\) than the group has \(2\)"),
    ([("P\0", "abc", 1)], ValueError, r"group 0: kind must be one of .*, not 'P\\x00'"),
    ([("\ud800", "abc", 1)], ValueError, r"group 0: kind must be one of .*, not '\\ud800'"),
    ([("P", range(65537), 1)], ValueError, r"group 0: 65537 elements, more than the 65536"),
    ([("P", {1, 2}, 1)], TypeError, r"group 0: elements must be a sequence .*not set"),
    ([("P", 5, 1)], TypeError, r"group 0: elements must be a sequence .*not int"),
    ([("P", iter("abc"), 1)], TypeError, r"group 0: elements must be a sequence"),
    ([("P", {"a": 1}, 1)], TypeError, r"group 0: elements must be a sequence .*not dict"),
    ([("P", "abc", 1.5)], TypeError, r"group 0: m must be an integer, not float"),
    ([("P", "abc", "2")], TypeError, r"group 0: m must be an integer, not str"),
    ([("P", "abc", True)], TypeError, r"group 0: m must be an integer, not bool"),
    ([("P", "abc")], TypeError, r"group 0: expected a \(kind, elements, m\) triple"),
    (["Pab"], TypeError, r"group 0: expected a \(kind, elements, m\) triple"),
    ([("P", "abc", 1), 5], TypeError, r"group 1: expected a \(kind, elements, m\) triple, got 5"),
    # Groups take up to 2^128 - 1 selections (C(70, 35), P(30, 20), T(2, 64) are groups like any other).
    ([("T", "ab", 128)], OverflowError, r"group 0: T\(2, 128\) has 2\^128 selections or more"),
    ([("P", "ab", 1), ("P", range(60), 40)], OverflowError, r"group 1: P\(60, 40\) has 2\^128 selections or more"),
    ([("C", range(200), 100)], OverflowError, r"group 0: C\(200, 100\) has 2\^128"),
    ([("P", "ab", 1), ("R", range(100), 60)], OverflowError, r"group 1: R\(100, 60\)"),
    ([("MP", "ab" * 80, 160)], OverflowError, r"group 0: MP\(160, 160\)"),
    ([("MC", list(range(140)) * 2, 140)], OverflowError, r"group 0: MC\(280, 140\)"),
    ([("P", range(65536), 65536)], OverflowError, r"group 0: P\(65536, 65536\) has 2\^128"),
    (5, TypeError, r"Product\(\) takes a sequence of \(kind, elements, m\) groups, not int"),
    ("PC", TypeError, r"Product\(\) takes a sequence"),
    (None, TypeError, r"Product\(\) takes a sequence"),
]


@pytest.mark.parametrize("groups,error,message", BAD_GROUPS)
def test_bad_groups_are_refused_naming_the_group(groups, error, message):
    with pytest.raises(error, match=message):
        nmcalc.Product(groups)


def test_sizes_at_the_limits_are_taken():
    p = nmcalc.Product([("C", range(65536), 1), ("P", "abc", 3), ("C", "abc", 4)])
    assert p.count == 0 and list(p) == [] and list(p.batches()) == []
    p = nmcalc.Product([("C", range(65536), 1)])
    assert len(p) == 65536 and p[-1] == (65535,) and p.index((65535,)) == 65535


def test_elements_that_fail_to_read_pass_their_error_on():
    class Broken:
        def __len__(self):
            return 3

        def __getitem__(self, i):
            raise RuntimeError("no item")

    with pytest.raises(RuntimeError, match="no item"):
        nmcalc.Product([("P", Broken(), 1)])


@pytest.fixture(scope="module")
def p():
    return nmcalc.Product([("P", "abc", 2), ("C", "wxyz", 2)])


@pytest.mark.parametrize(
    "key,error",
    [(36, IndexError), (-37, IndexError), (2**64, IndexError), ("a", TypeError), (1.0, TypeError), (None, TypeError)],
)
def test_bad_row_numbers(p, key, error):
    with pytest.raises(error):
        p[key]


@pytest.mark.parametrize("key", [slice(None, None, 2), slice(None, None, -1), slice(1, 5, 0)])
def test_slices_take_step_1_only(p, key):
    with pytest.raises(ValueError):
        p[key]


@pytest.mark.parametrize(
    "row,error,message",
    [
        (("a", "b", "w"), ValueError, "it has 3 elements, rows have 4"),
        (("a", "b", "w", "q"), ValueError, "group 1 has no 'q' for place 1"),
        (("a", "a", "w", "x"), ValueError, "group 0 has no 'a' for place 1"),
        (("a", "b", "x", "w"), ValueError, "group 1 has no 'w' for place 1"),
        (("a", "b", ["w"], "x"), ValueError, "not a row of this product"),
        (5, TypeError, "index\\(\\) takes a row"),
    ],
)
def test_index_of_what_is_not_a_row(p, row, error, message):
    with pytest.raises(error, match=message):
        p.index(row)
    assert row not in p


@pytest.mark.parametrize(
    "kwargs,error,message",
    [
        ({"size": 0}, ValueError, "size must be from 1 to 2\\^63 - 1, not 0"),
        ({"size": -5}, ValueError, "size must be from 1"),
        ({"threads": -1}, ValueError, "threads must be from 0"),
        ({"threads": 10**6}, ValueError, "threads must be from 0"),
        ({"size": "a"}, TypeError, ""),
        ({"start": "a"}, TypeError, ""),
        ({"stop": 1.5}, TypeError, ""),
    ],
)
def test_bad_batch_arguments(p, kwargs, error, message):
    with pytest.raises(error, match=message):
        p.batches(**kwargs)


@pytest.mark.parametrize(
    "batch,error,message",
    [
        (np.array([[0, 1, 0, 4]]), IndexError, "index 4 in column 3 is outside group 1's 4 elements"),
        (np.array([[3, 1, 0, 1]]), IndexError, "index 3 in column 0 is outside group 0's 3 elements"),
        (np.array([[-1, 1, 0, 1]]), IndexError, "index -1 in column 0"),
        (np.zeros((2, 3), np.uint16), ValueError, r"shape \(rows, 4\) or \(4,\), not \(2, 3\)"),
        (np.zeros((1, 1, 4), np.uint16), ValueError, "shape"),
        (np.zeros((2, 4)), TypeError, "integer element indices"),
        (np.array(["a"] * 4), TypeError, "integer element indices"),
    ],
)
def test_take_refuses_what_are_not_element_indices(p, batch, error, message):
    with pytest.raises(error, match=message):
        p.take(batch)
