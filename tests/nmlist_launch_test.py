"""nmlist's start: the plain program does not load the MPI runtime; started
by an MPI launcher it runs nmlist-mpi from its own folder with the same
arguments, or refuses, and never lists the whole listing on every rank."""
import itertools
import os
import shutil
import subprocess

import pytest

NMLIST = os.environ.get("NMLIST", "build/default/nmlist/nmlist")
NMLIST_MPI = os.environ.get("NMLIST_MPI", "build/default/nmlist/nmlist-mpi")
LAUNCHER_VARS = ["OMPI_COMM_WORLD_SIZE", "PMIX_RANK", "PMI_RANK"]
# Arguments a shell would mangle: each must arrive as it was given.
ARGS = ["P:2:ab", "", "two words", "-l", "*?", "é"]


def needed(path):
    out = subprocess.run(["readelf", "-d", path], capture_output=True, text=True, check=True).stdout
    return [line.split("[", 1)[1].rstrip("]") for line in out.splitlines() if "(NEEDED)" in line]


def env_with(var, path_dir):
    env = {k: v for k, v in os.environ.items() if k not in LAUNCHER_VARS}
    if var:
        env[var] = "0"
    env["PATH"] = f"{path_dir}:{env.get('PATH', '')}"
    return env


def echo_program(path):
    # Prints its arguments one to a line, NUL-free, so that the hand-over can be read back.
    path.write_text("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done\n")
    path.chmod(0o755)


def test_only_the_mpi_build_links_the_mpi_runtime():
    assert not [n for n in needed(NMLIST) if "mpi" in n]
    assert [n for n in needed(NMLIST_MPI) if n.startswith("libmpi")]


@pytest.mark.parametrize("var", LAUNCHER_VARS)
def test_a_launched_rank_hands_over_to_the_program_beside_it(tmp_path, var):
    (tmp_path / "here").mkdir()
    (tmp_path / "path").mkdir()
    nm = tmp_path / "here" / "nmlist"
    shutil.copy(NMLIST, nm)
    # One on PATH is not the one beside nmlist: it must not be run.
    echo_program(tmp_path / "path" / "nmlist-mpi")
    alone = subprocess.run([nm, *ARGS], capture_output=True, env=env_with(var, tmp_path / "path"))
    assert alone.returncode == 1 and alone.stdout == b""
    assert str(tmp_path / "here" / "nmlist-mpi").encode() in alone.stderr
    echo_program(tmp_path / "here" / "nmlist-mpi")
    beside = subprocess.run([nm, *ARGS], capture_output=True, env=env_with(var, tmp_path / "path"))
    assert beside.returncode == 0 and beside.stdout.decode().split("\n")[:-1] == ARGS


def test_a_plain_run_beside_no_mpi_build_lists_as_one_process(tmp_path):
    nm = tmp_path / "nmlist"
    shutil.copy(NMLIST, nm)
    res = subprocess.run([nm, "-d", "", "P:2:a..c", "C:2:0..3"], capture_output=True, env=env_with(None, tmp_path))
    want = ["".join(p) + "".join(c) for p in itertools.permutations("abc", 2) for c in itertools.combinations("0123", 2)]
    assert res.returncode == 0 and res.stdout.decode().split("\n")[:-1] == want
