"""Threaded batch iterators inherited through os.fork(), as multiprocessing's
default start method on Linux hands them to its workers: in the child, next()
must go on with the right rows, and a child that only exits must exit cleanly.

Each case runs in an interpreter of its own, so a hang or a crash in a child
is a failed test and not a stuck test run."""

import os
import subprocess
import sys
import textwrap

import pytest

import nmcalc

SCRIPT = textwrap.dedent(
    """
    import gc, os, signal, sys, time
    import numpy as np
    import nmcalc

    p = nmcalc.Product([("P", range(6), 4), ("C", range(9), 4), ("P", range(5), 2)])
    size = 1 << 17
    want = np.concatenate(list(p.batches(size=size, threads=1)))
    it = p.batches(size=size, threads=0)
    first = next(it)  # the parent's threads now exist
    assert (first == want[:size]).all()

    def child(what):
        if what == "exit":
            del it_box[0]
            gc.collect()
            sys.exit(0)  # a whole interpreter shutdown
        got = [next(it_box[0]) for _ in range(3)]
        fresh = list(p.batches(size=size, start=5 * size, stop=7 * size, threads=0))
        ok = all((g == want[(i + 1) * size:(i + 2) * size]).all() for i, g in enumerate(got))
        ok = ok and (np.concatenate(fresh) == want[5 * size:7 * size]).all()
        sys.exit(0 if ok else 1)

    it_box = [it]
    for what in sys.argv[1:]:
        pid = os.fork()
        if pid == 0:
            child(what)
        deadline = time.monotonic() + 20
        while True:
            done, status = os.waitpid(pid, os.WNOHANG)
            if done:
                print(what, os.waitstatus_to_exitcode(status))
                break
            if time.monotonic() > deadline:
                os.kill(pid, signal.SIGKILL)
                os.waitpid(pid, 0)
                print(what, "hung")
                break
            time.sleep(0.01)
    # The parent goes on where it was.
    rest = np.concatenate([first] + list(it))
    assert (rest == want).all()
    print("parent ok")
    """
)


@pytest.mark.parametrize("children", [["next"], ["exit"], ["next", "exit", "next"]])
def test_a_threaded_iterator_survives_fork(children):
    env = dict(os.environ)
    env["PYTHONPATH"] = os.path.dirname(os.path.abspath(nmcalc.__file__)) + os.pathsep + env.get("PYTHONPATH", "")
    run = subprocess.run([sys.executable, "-c", SCRIPT, *children], env=env, capture_output=True, text=True,
                         timeout=90)
    assert run.returncode == 0, run.stderr
    assert run.stdout.split("\n")[:-1] == [f"{c} 0" for c in children] + ["parent ok"], run.stdout + run.stderr
