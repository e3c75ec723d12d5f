"""Callers that try to break the module: elements whose __eq__ changes the row
being looked up, batch arrays changed in place, objects made with __new__
alone, and strings that are not valid UTF-8. Each gets an exception or a right
answer, never memory that is no longer or not yet there."""

import itertools
import weakref

import numpy as np
import pytest

import nmcalc

# --- index() and `in` while __eq__ empties the row -------------------------


def clearing_cases():
    """(row, product elements, row items, the row's number or None) where a
    comparison that matches empties the row list: the places after it would
    be read from freed memory."""
    row = []

    class ClearsOnEq:  # unhashable: index() compares one by one
        __hash__ = None

        def __eq__(self, other):
            row.clear()
            return True

    class ClearsOnLookup:  # hashes like the element 1, so the lookup compares
        def __hash__(self):
            return hash(1)

        def __eq__(self, other):
            row.clear()
            return True

    return [
        pytest.param(row, [ClearsOnEq(), ClearsOnEq(), ClearsOnEq()], lambda: [object(), object()], 0, id="element_eq"),
        pytest.param(row, [1, 2, 3], lambda: [ClearsOnLookup(), ClearsOnLookup()], None, id="row_item_eq_in_lookup"),
    ]


@pytest.mark.parametrize("row,elements,items,number", clearing_cases())
def test_index_survives_an_eq_that_empties_the_row(row, elements, items, number):
    p = nmcalc.Product([("P", elements, 2)])
    row[:] = items()
    if number is None:
        with pytest.raises(ValueError, match="is not a row of this product"):
            p.index(row)
    else:
        assert p.index(row) == number
    row[:] = items()
    assert (row in p) is (number is not None)


# --- batches() refilling an array that was changed in place ---------------


def resize_rows(a):
    a.resize((a.shape[0], 1), refcheck=False)


def resize_flat(a):
    a.resize((a.shape[0],), refcheck=False)


def other_dtype(a):
    a.dtype = np.int8


def transposed_strides(a):
    a.strides = (a.itemsize, a.itemsize * a.shape[0])


def read_only(a):
    a.setflags(write=False)


@pytest.mark.parametrize("change", [resize_rows, resize_flat, other_dtype, transposed_strides, read_only])
def test_batches_never_refill_an_array_changed_in_place(change):
    p = nmcalc.Product([("C", range(10), 1), ("P", range(10), 1)])
    want = np.array([[k // 10, k % 10] for k in range(100)], dtype=np.uint8)
    it = p.batches(size=10)
    a = next(it)
    change(a)
    changed = weakref.ref(a)  # after the change: numpy resizes no array that has a weak reference
    del a  # the iterator's ring now holds the only reference
    assert (next(it) == want[10:20]).all()
    c = next(it)  # the step that would refill the changed array
    assert c is not changed()
    assert c.shape == (10, 2) and c.dtype == np.uint8 and c.flags.c_contiguous and c.flags.writeable
    assert (c == want[20:30]).all()
    assert all((b == want[k : k + 10]).all() for k, b in zip(range(30, 100, 10), it))


# A finished iterator's arrays go to later ones: same shape, other products,
# another dtype of the same shape, more threads. (groups, the rows by itertools,
# threads); batches of 5 rows of 2, the last maybe shorter.
REFILLS = [
    ([("P", range(6), 2)], list(itertools.permutations(range(6), 2)), 1),
    ([("P", range(6), 2)], list(itertools.permutations(range(6), 2)), 1),
    ([("P", range(7), 2)], list(itertools.permutations(range(7), 2)), 3),
    ([("P", range(300), 1), ("P", range(2), 1)], list(itertools.product(range(300), range(2))), 1),
    ([("C", range(7), 2)], list(itertools.combinations(range(7), 2)), 2),
    ([("C", range(10), 1), ("P", range(10), 1)], list(itertools.product(range(10), range(10))), 1),
]


def test_later_iterators_refill_left_arrays_but_never_a_batch_still_held():
    held = []
    for groups, want, threads in REFILLS:
        it = nmcalc.Product(groups).batches(size=5, threads=threads)
        first = next(it)
        rest, refs = [], []
        for b in it:
            rest.append(b.copy())
            refs.append(weakref.ref(b))
        del it, b  # its arrays but `first` are free for the next iterator
        np.testing.assert_array_equal(np.concatenate([first] + rest), np.array(want))
        held.append((first, first.copy()))
        revived = [a for a in (r() for r in refs) if a is not None]  # held again after the iterator went
        held.extend((a, a.copy()) for a in revived)
        for b, was in held:
            np.testing.assert_array_equal(b, was)
    changed = held[0][0]
    changed.dtype = np.int8  # changed in place, then left: never a batch again
    was = changed.copy()
    del held
    for groups, want, threads in REFILLS:
        got = np.concatenate([b.copy() for b in nmcalc.Product(groups).batches(size=5, threads=threads)])
        np.testing.assert_array_equal(got, np.array(want))
    np.testing.assert_array_equal(changed, was)


# --- objects made with __new__ alone --------------------------------------


def bare_product():
    return nmcalc.Product.__new__(nmcalc.Product)


def bare_batches():
    it = nmcalc.Product([("P", "ab", 1)]).batches()
    return type(it).__new__(type(it))


BARE_CALLS = [
    (bare_product, len),
    (bare_product, repr),
    (bare_product, iter),
    (bare_product, bool),
    (bare_product, lambda p: p[0]),
    (bare_product, lambda p: p.index(("a",))),
    (bare_product, lambda p: ("a",) in p),
    (bare_product, lambda p: p.batches()),
    (bare_product, lambda p: p.count),
    (bare_product, lambda p: p.take(np.zeros((1, 1), dtype=np.uint8))),
    (bare_batches, next),
    (bare_batches, lambda it: it.__length_hint__()),
]


@pytest.mark.parametrize("make,call", BARE_CALLS)
def test_an_object_made_without_init_is_refused(make, call):
    with pytest.raises(TypeError, match="was not initialised"):
        call(make())


def test_row_iterators_cannot_be_made_from_python():
    kind = type(iter(nmcalc.Product([("P", "ab", 1)])))
    with pytest.raises(TypeError):
        kind.__new__(kind)
    with pytest.raises(TypeError):
        kind()


# --- strings that are not valid UTF-8 -------------------------------------


@pytest.mark.parametrize("kind", ["\udcff", "P\udcff", "\ud800C"])
def test_a_kind_that_is_not_utf8_is_a_value_error_naming_the_group(kind):
    with pytest.raises(ValueError, match=r"group 1: kind must be one of 'P', 'C', 'R', 'T', 'MP', 'MC', 'D', 'IC', 'IP', 'S', not '.*\\ud"):
        nmcalc.Product([("P", "ab", 1), (kind, "ab", 1)])


def test_a_row_item_whose_repr_is_not_utf8_is_a_value_error():
    class Odd:
        def __repr__(self):
            return "\udcff"

    p = nmcalc.Product([("P", "ab", 1)])
    with pytest.raises(ValueError, match="is not a row of this product"):
        p.index([Odd()])


# --- integer arguments past what C++ takes ----------------------------------


def part_of_small(p):
    return nmcalc.Product([("P", "abc", 2)]).split(2)[0]


# p has 10^20 rows: k and positions past 2^64 are within it.
BIG_ARGUMENTS = [
    (lambda p: p.sample(2**64 - 1, seed=1), ValueError, r"sample\(\): k must be at most 2\^60 - 1, .* not 18446744073709551615"),
    (lambda p: p.sample(2**64, seed=1), ValueError, r"sample\(\): k must be at most 2\^60 - 1, .* not 18446744073709551616"),
    (lambda p: p.sample(2**59, seed=1), MemoryError, r"sample\(\): 576460752303423488 rows do not fit in memory"),
    (lambda p: p.batches(size=2**64), ValueError, r"batches\(\): size must be from 1 to 2\^63 - 1, not 18446744073709551616"),
    (lambda p: p.batches(size=2**63), ValueError, r"batches\(\): size must be from 1 to 2\^63 - 1, not 9223372036854775808"),
    (lambda p: p.batches(size=-(2**64)), ValueError, r"batches\(\): size must be from 1 to 2\^63 - 1, not -18446744073709551616"),
    (lambda p: p.batches(size=2.0), TypeError, r"batches\(\): size must be an integer, not float"),
    (lambda p: p.batches(threads=2**64), ValueError, r"batches\(\): threads must be from 0 \(one per core\) to 1024, not 1844"),
    (lambda p: p.shuffled(1).batches(size=2**64), ValueError, r"batches\(\): size must be from 1 to 2\^63 - 1"),
    (lambda p: p.shuffled(1).batches(threads=-(2**70)), ValueError, r"batches\(\): threads must be from 0"),
    (lambda p: part_of_small(p).batches(size=2**64), ValueError, r"batches\(\): size must be from 1 to 2\^63 - 1"),
    (lambda p: p.columns(2**64), IndexError, r"columns\(\): no group 18446744073709551616"),
    (lambda p: p.columns(-(2**64)), IndexError, r"columns\(\): no group -18446744073709551616"),
    (lambda p: p.columns("0"), TypeError, r"columns\(\): group must be an integer, not str"),
]


@pytest.mark.parametrize("call,error,message", BIG_ARGUMENTS)
def test_integer_arguments_past_their_limit_name_it(call, error, message):
    p = nmcalc.Product([("T", range(10), 20)])
    with pytest.raises(error, match=message) as info:
        call(p)
    text = str(info.value)
    assert "std::" not in text and "incompatible function arguments" not in text
