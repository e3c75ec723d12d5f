"""The README and docs/ as a reader uses them: every C++, Python and shell
snippet compiles or runs as shown, and docs/nmlist.md lists nmlist's options
as --help does.

Fences: ```cpp is compiled against the library and run, ```python and ```sh
are run, ```console runs each "$ command" and compares its output with the
lines under it. "norun" after the language (```sh norun) only compiles or
syntax-checks: for snippets that need a cluster, hours or the network.
Other fences (text, cmake) are not code to run.

Run by ctest with NMCALC_SOURCE_DIR, NMLIST, NMCALC_CXX, NMCALC_LIB and,
when built, NMCALC_PYTHON_DIR and NMCALC_MPI_* set (tests/CMakeLists.txt).
"""

import atexit
import concurrent.futures
import os
import pathlib
import re
import shlex
import shutil
import subprocess
import sys
import tempfile

import pytest

ROOT = pathlib.Path(os.environ.get("NMCALC_SOURCE_DIR", pathlib.Path(__file__).resolve().parents[1]))
DOCS = [ROOT / "README.md"] + sorted((ROOT / "docs").glob("*.md"))
FENCE = re.compile(r"^```(\w+)([^\n]*)\n(.*?)^```[ \t]*$", re.M | re.S)
RUN = {"cpp", "python", "sh", "console"}


def snippets():
    found = []
    for doc in DOCS:
        text = doc.read_text()
        for m in FENCE.finditer(text):
            lang, attrs = m.group(1), m.group(2).split()
            if lang not in RUN:
                continue
            line = text.count("\n", 0, m.start()) + 1
            found.append((f"{doc.relative_to(ROOT)}:{line}", lang, "norun" in attrs, m.group(3)))
    return found


SNIPPETS = snippets()


def env_list(name):
    return [v for v in os.environ.get(name, "").split("|") if v]


BIN = pathlib.Path(tempfile.mkdtemp(prefix="docs_test_bin_"))
atexit.register(shutil.rmtree, BIN, True)
if os.environ.get("NMCALC_PYTHON"):
    # A snippet's python3 is the interpreter the module was built for.
    (BIN / "python3").symlink_to(os.environ["NMCALC_PYTHON"])


def tool_env():
    env = dict(os.environ)
    path = [str(BIN)]
    for program in ("NMLIST", "GRIDROUTE"):
        if os.environ.get(program):
            path.append(str(pathlib.Path(os.environ[program]).parent))
    env["PATH"] = os.pathsep.join(path + [env["PATH"]])
    if os.environ.get("NMCALC_PYTHON_DIR"):
        env["PYTHONPATH"] = os.environ["NMCALC_PYTHON_DIR"]
    # Open MPI as root in a container, more ranks than cores, traffic in shared memory.
    env.update(OMPI_ALLOW_RUN_AS_ROOT="1", OMPI_ALLOW_RUN_AS_ROOT_CONFIRM="1", OMPI_MCA_rmaps_base_oversubscribe="1",
               OMPI_MCA_btl="self,vader")
    return env


def uses_mpi(code):
    return "<nmcalc/mpi.h>" in code


def compile_cpp(where, code, workdir):
    """(executable, None) or (None, why it did not build)."""
    cxx, libs = os.environ.get("NMCALC_CXX"), env_list("NMCALC_LIB")
    if not cxx or not libs:
        return None, "skip: NMCALC_CXX and NMCALC_LIB are not set (run through ctest)"
    extra = []
    if uses_mpi(code):
        if not os.environ.get("NMCALC_MPIEXEC"):
            return None, "skip: built without MPI"
        # As CMake passes them: MPI's own headers are not held to our warnings.
        extra = [a for d in env_list("NMCALC_MPI_INCLUDE") for a in ("-isystem", d)]
    name = re.sub(r"\W", "_", where)
    src = pathlib.Path(workdir) / f"{name}.cpp"
    exe = pathlib.Path(workdir) / name
    src.write_text(code)
    cmd = [cxx, "-std=c++17", "-Wall", "-Wextra", "-Wpedantic", "-Werror", f"-I{ROOT}", *extra, str(src), *libs,
           *env_list("NMCALC_MPI_LIBS" if uses_mpi(code) else "NMCALC_NONE"), "-pthread", "-o", str(exe)]
    r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if r.returncode != 0:
        return None, f"{where}: the C++ snippet does not compile:\n{shlex.join(cmd)}\n{r.stdout}"
    return exe, None


@pytest.fixture(scope="session")
def built(tmp_path_factory):
    # Compiling is most of the time: all C++ snippets at once.
    workdir = tmp_path_factory.mktemp("cpp")
    cpp = [s for s in SNIPPETS if s[1] == "cpp"]
    with concurrent.futures.ThreadPoolExecutor(max(1, min(8, os.cpu_count() or 1))) as pool:
        results = pool.map(lambda s: compile_cpp(s[0], s[3], workdir), cpp)
        return {s[0]: r for s, r in zip(cpp, results)}


def scratch_root(tmp_path):
    """A scratch directory that looks like the repository root: paths such as
    examples/... resolve, files a snippet writes stay in the scratch."""
    for entry in ROOT.iterdir():
        if entry.name not in ("build", ".git"):
            (tmp_path / entry.name).symlink_to(entry)
    return tmp_path


def run(cmd, where, cwd, **kw):
    r = subprocess.run(cmd, cwd=cwd, env=tool_env(), stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                       timeout=120, **kw)
    assert r.returncode == 0, f"{where}: exit status {r.returncode}\n{r.stdout}"
    return r.stdout


def console_steps(code):
    """[(command, expected output lines)] of a console snippet."""
    steps = []
    for line in code.splitlines():
        if line.startswith("$ "):
            steps.append((line[2:], []))
        else:
            assert steps, f"output before any '$ ' command: {line!r}"
            steps[-1][1].append(line)
    return steps


@pytest.mark.parametrize("where, lang, norun, code", SNIPPETS, ids=[f"{s[0]} {s[1]}" for s in SNIPPETS])
def test_snippet(where, lang, norun, code, built, tmp_path):
    if lang == "cpp":
        exe, why = built[where]
        if why and why.startswith("skip: "):
            pytest.skip(why[6:])
        assert exe, why
        if not norun:
            cmd = [str(exe)]
            if uses_mpi(code):
                cmd = [os.environ["NMCALC_MPIEXEC"], "-n", "2", *cmd]
            run(cmd, where, tmp_path)
    elif lang == "python":
        if norun:
            compile(code, where, "exec")
            return
        if not os.environ.get("NMCALC_PYTHON_DIR"):
            pytest.skip("the Python module was not built")
        run([os.environ.get("NMCALC_PYTHON", sys.executable), "-c", code], where, tmp_path)
    elif lang == "sh":
        run(["bash", "-n" if norun else "-euo", *([] if norun else ["pipefail"]), "-c", code], where,
            scratch_root(tmp_path))
    else:
        cwd = scratch_root(tmp_path)
        assert not norun, f"{where}: a console snippet shows output, so it runs"
        for command, want in console_steps(code):
            got = run(["bash", "-c", command], f"{where}: $ {command}", cwd).splitlines()
            assert got == want, f"{where}: $ {command}\nshown:\n" + "\n".join(want) + "\nprinted:\n" + "\n".join(got)


def test_some_snippets_are_found():
    # Guards the fence pattern itself: a pattern that matched nothing would pass everything.
    langs = {s[1] for s in SNIPPETS}
    assert {"cpp", "python", "sh", "console"} <= langs, langs


OPTION = re.compile(r"(?<![\w-])(-[a-zA-Z](?![\w-])|--[a-z][a-z-]*)")


def option_rows(lines):
    """{long option: short option or None} from lines naming options."""
    out = {}
    for line in lines:
        names = OPTION.findall(line)
        longs = [n for n in names if n.startswith("--")]
        shorts = [n for n in names if not n.startswith("--")]
        if len(longs) == 1:
            out[longs[0]] = shorts[0] if shorts else None
    return out


def test_nmlist_help_and_docs_list_the_same_options():
    nmlist = os.environ.get("NMLIST")
    if not nmlist:
        pytest.skip("NMLIST is not set (run through ctest)")
    text = subprocess.run([nmlist, "--help"], stdout=subprocess.PIPE, text=True, check=True).stdout
    section = text.split("\nOptions\n", 1)[1].split("\n\n", 1)[0]
    # An option line: the names, two spaces or more, the description.
    helped = option_rows(re.split(r"\s{2,}", line.strip())[0]
                         for line in section.splitlines() if line.lstrip().startswith("-"))
    doc = (ROOT / "docs" / "nmlist.md").read_text()
    table = doc.split("\n## Options\n", 1)[1].split("\n## ", 1)[0]
    documented = option_rows(row.split("|")[1] for row in table.splitlines() if row.startswith("| `-"))
    assert helped, "no options found in nmlist --help"
    missing = sorted(set(helped) - set(documented))
    extra = sorted(set(documented) - set(helped))
    assert not missing and not extra, (f"in nmlist --help but not in docs/nmlist.md's option table: {missing}; "
                                       f"in docs/nmlist.md but not in --help: {extra}")
    differ = {o: (helped[o], documented[o]) for o in helped if helped[o] != documented[o]}
    assert not differ, f"short names differ (--help, docs/nmlist.md): {differ}"


def test_gridroute_picture_is_drawn_from_the_programs_output():
    gridroute = os.environ.get("GRIDROUTE")
    if not gridroute:
        pytest.skip("GRIDROUTE is not set (run through ctest)")
    route = subprocess.run([gridroute], stdout=subprocess.PIPE, check=True).stdout
    drawn = subprocess.run([sys.executable, str(ROOT / "scripts" / "gridroute_svg")], input=route,
                           stdout=subprocess.PIPE, check=True).stdout.decode()
    assert drawn == (ROOT / "docs" / "gridroute.svg").read_text(), (
        "docs/gridroute.svg is not what scripts/gridroute_svg draws from gridroute's output now: redraw it")


def test_readme_installs_what_ci_installs():
    ci = set()
    for script in (".ci/run", ".ci/checks"):
        text = (ROOT / script).read_text().replace("\\\n", " ")
        for m in re.finditer(r"^for pkg in ([^;]+); do", text, re.M):
            ci.update(m.group(1).split())
    readme = (ROOT / "README.md").read_text().replace("\\\n", " ")
    line = re.search(r"apt-get install ([^\n`]+)", readme)
    assert ci and line, "no package list found in .ci/run, .ci/checks or the README's apt-get line"
    listed = set(line.group(1).split())
    assert listed == ci, (f"the README's apt-get line lacks {sorted(ci - listed)} and has "
                          f"{sorted(listed - ci)} beyond what .ci/run and .ci/checks install")


def test_mypy_checks_docs_python_snippets_by_the_installed_stubs(tmp_path):
    """The module installed into a virtual environment as its python component
    lays it out (pip lays out the same files): mypy there finds the stubs, with
    no MYPYPATH, takes docs/python.md's snippets and flags a wrong use."""
    python_dir = os.environ.get("NMCALC_PYTHON_DIR")
    if not python_dir:
        pytest.skip("the Python module was not built")
    python = os.environ.get("NMCALC_PYTHON", sys.executable)
    if subprocess.run([python, "-c", "import mypy"], capture_output=True).returncode != 0:
        pytest.skip(f"mypy is not installed for {python}")
    build = pathlib.Path(python_dir).parent
    site = re.search(r"^NMCALC_PYTHON_INSTALL_DIR:STRING=(.*)$", (build / "CMakeCache.txt").read_text(), re.M)
    assert site, f"{build}/CMakeCache.txt holds no NMCALC_PYTHON_INSTALL_DIR"
    venv = tmp_path / "venv"
    subprocess.run([python, "-m", "venv", "--system-site-packages", "--without-pip", str(venv)], check=True)
    subprocess.run(["cmake", "--install", str(build), "--prefix", str(venv), "--component", "python"], check=True,
                   stdout=subprocess.DEVNULL)
    assert (venv / site.group(1) / "nmcalc-stubs" / "__init__.pyi").is_file()
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "MYPYPATH")}

    def mypy(name, code):
        (tmp_path / name).write_text(code)
        return subprocess.run([str(venv / "bin" / "python"), "-m", "mypy", "--cache-dir", str(tmp_path / "cache"),
                               name], cwd=tmp_path, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              text=True, timeout=300)

    docs = [s for s in SNIPPETS if s[0].startswith("docs/python.md") and s[1] == "python"]
    assert docs, "no python snippets in docs/python.md"
    for where, _, _, code in docs:
        r = mypy("snippet.py", code)
        assert r.returncode == 0, f"{where}: mypy found faults\n{r.stdout}"
    r = mypy("wrong.py", "import nmcalc\n\nname: str = nmcalc.Product([('P', 'ab', 1)]).count\n")
    assert r.returncode == 1 and "Incompatible types in assignment" in r.stdout, r.stdout
