"""The examples in the module's docstrings (help(nmcalc.Product)) run as shown."""

import doctest

import nmcalc


def test_docstring_examples():
    globs = {"nmcalc": nmcalc, "Product": nmcalc.Product, "Part": nmcalc.Part}
    runner = doctest.DocTestRunner(optionflags=doctest.NORMALIZE_WHITESPACE)
    tests = [t for t in doctest.DocTestFinder().find(nmcalc, "nmcalc", globs=globs) if t.examples]
    assert tests, "no docstring examples found"
    for t in tests:
        runner.run(t)
    assert runner.summarize(verbose=False).failed == 0, "a docstring example printed something else (see above)"
