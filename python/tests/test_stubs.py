"""The type stubs beside the module (nmcalc.pyi) against what the calls
return: each call's result is of a class its stub's return type names."""

import ast
import os

import numpy as np
import pytest

import nmcalc


def stub_returns():
    """(class, method) -> the class names its return annotation allows,
    module-level aliases such as Rows expanded."""
    tree = ast.parse(open(os.path.join(os.path.dirname(nmcalc.__file__), "nmcalc.pyi")).read())
    aliases = {}

    def names(node):
        if isinstance(node, ast.Constant) and isinstance(node.value, str):
            node = ast.parse(node.value, mode="eval").body
        if isinstance(node, ast.Name):
            return aliases.get(node.id, {node.id})
        if isinstance(node, ast.Subscript):
            if isinstance(node.value, ast.Name) and node.value.id == "Union":
                elts = node.slice.elts if isinstance(node.slice, ast.Tuple) else [node.slice]
                return set().union(*(names(e) for e in elts))
            return names(node.value)  # Tuple[...], npt.NDArray[...]: the outer type
        if isinstance(node, ast.Attribute):
            return {node.attr}
        return set()

    out = {}
    for node in tree.body:
        if isinstance(node, ast.Assign) and isinstance(node.targets[0], ast.Name):
            aliases[node.targets[0].id] = names(node.value)
        if isinstance(node, ast.ClassDef):
            for f in node.body:
                if isinstance(f, ast.FunctionDef) and f.returns is not None:
                    # Overloads (__getitem__ by int or slice) add up.
                    out.setdefault((node.name, f.name), set()).update(names(f.returns))
    return out


RETURNS = stub_returns()
SMALL = nmcalc.Product([("P", "abc", 2)])
PAST_64 = nmcalc.Product([("P", "abc", 2), ("T", range(10), 19)])  # 6 * 10^19 rows
WIDE_GROUP = nmcalc.Product([("P", range(30), 20)])

CALLS = [
    ("Product", "__iter__", lambda: iter(SMALL)),
    ("Product", "__iter__", lambda: iter(PAST_64)),
    ("Product", "__getitem__", lambda: SMALL[0:2]),
    ("Product", "__getitem__", lambda: PAST_64[2**64 : 2**64 + 2]),
    ("Product", "__getitem__", lambda: WIDE_GROUP[0]),
    ("Product", "batches", lambda: SMALL.batches()),
    ("Product", "batches", lambda: PAST_64.batches(start=2**64)),
    ("Product", "batches", lambda: WIDE_GROUP.batches()),
    ("Product", "sample", lambda: SMALL.sample(2, seed=1)),
    ("Product", "shuffled", lambda: SMALL.shuffled(1)),
    ("Product", "split", lambda: SMALL.split(2)),
    ("Product", "take", lambda: SMALL.take(np.zeros((2, 2), np.uint8))),
    ("Product", "columns", lambda: SMALL.columns(0)),
    ("ShuffledView", "__iter__", lambda: iter(SMALL.shuffled(1))),
    ("ShuffledView", "__getitem__", lambda: SMALL.shuffled(1)[0:2]),
    ("ShuffledView", "batches", lambda: SMALL.shuffled(1).batches()),
    ("ShuffledView", "batches", lambda: PAST_64.shuffled(1).batches()),
    ("Part", "__iter__", lambda: iter(SMALL.split(2)[0])),
    ("Part", "__getitem__", lambda: SMALL.split(2)[0][0:1]),
    ("Part", "batches", lambda: SMALL.split(2)[0].batches()),
    ("BatchIterator", "__next__", lambda: next(SMALL.batches())),
    ("BatchIterator", "__next__", lambda: next(WIDE_GROUP.batches(size=2))),
]


@pytest.mark.parametrize("cls,method,call", CALLS)
def test_a_call_returns_what_its_stub_says(cls, method, call):
    # typing's names for the built-in classes the calls return.
    builtin = {"Tuple": "tuple", "List": "list", "NDArray": "ndarray"}
    allowed = {builtin.get(a, a) for a in RETURNS[(cls, method)]}
    got = type(call())
    assert got.__name__ in allowed, f"{cls}.{method} returned {got.__name__}; the stub says {sorted(allowed)}"
