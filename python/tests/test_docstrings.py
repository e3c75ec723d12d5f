"""The examples in the module's docstrings (help(nmcalc.Product)) run as shown,
each on its own: as `python -m doctest` would run it, with nothing imported
for it beforehand."""

import doctest

import nmcalc


def test_docstring_examples():
    runner = doctest.DocTestRunner(optionflags=doctest.NORMALIZE_WHITESPACE)
    tests = [t for t in doctest.DocTestFinder().find(nmcalc, "nmcalc", globs={}) if t.examples]
    assert len(tests) >= 3, "docstring examples not found"
    for t in tests:
        runner.run(t)
    assert runner.summarize(verbose=False).failed == 0, "a docstring example printed something else (see above)"
