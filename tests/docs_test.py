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
import struct
import subprocess
import sys
import tempfile
import zlib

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


def test_summary_chart_is_drawn_from_the_results_table():
    drawn = subprocess.run([sys.executable, str(ROOT / "bench" / "summary_chart"), str(ROOT / "bench" / "RESULTS.md"),
                            "-o", "-"], stdout=subprocess.PIPE, check=True).stdout.decode()
    assert drawn == (ROOT / "bench" / "summary.svg").read_text(), (
        "bench/summary.svg is not what bench/summary_chart draws from bench/RESULTS.md now: redraw it")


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


# A consumer source per target the docs name: what that target alone is said to give.
TARGET_SOURCES = {
    "nmcalc::core": """#include <nmcalc/nmcalc.h>
int main() {
  unsigned long long n = 0, k = 0;
  unsigned short sel[3];
  return NM_CALC::cnm_count(10, 3, &n) && n == 120 && NM_CALC::cnm_unrank(10, 3, 7, sel) &&
         NM_CALC::cnm_rank(10, 3, sel, &k) && k == 7 ? 0 : 1;
}
""",
    "nmcalc::parallel": """#include <nmcalc/text.h>
#include <string>
int main() {
  NM_CALC::text_lister lister;
  std::string why;
  NM_CALC::text_group g;
  g.m = 2;
  g.elements = {"a", "b", "c"};
  unsigned long long n = 0;
  return lister.configure({g}, " ", "\\n", &why) && lister.count(&n) && n == 6 ? 0 : 1;
}
""",
    "nmcalc::nmcalc_mpi": """#include <nmcalc/mpi.h>
int main(int argc, char** argv) {
  MPI_Init(&argc, &argv);
  const unsigned long long sum = NM_CALC::mpi_count_sum(1, MPI_COMM_WORLD);
  MPI_Finalize();
  return sum >= 1 ? 0 : 1;
}
""",
}
TARGET_SOURCES["nmcalc::nmcalc"] = TARGET_SOURCES["nmcalc::parallel"]


def named_targets():
    text = "".join(doc.read_text() for doc in DOCS)
    return sorted(set(re.findall(r"`(nmcalc::\w+)`", text)))


def cmake_run(args, where):
    r = subprocess.run([os.environ["NMCALC_CMAKE"], *args], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                       text=True, timeout=300)
    assert r.returncode == 0, f"{where}: cmake {shlex.join(args)}\n{r.stdout}"
    return r.stdout


def test_every_named_target_links_from_the_installed_package_and_add_subdirectory(tmp_path):
    if not os.environ.get("NMCALC_BUILD_DIR") or not os.environ.get("NMCALC_CMAKE"):
        pytest.skip("NMCALC_BUILD_DIR and NMCALC_CMAKE are not set (run through ctest, NMCALC_INSTALL on)")
    targets = named_targets()
    assert "nmcalc::nmcalc" in targets and "nmcalc::core" in targets, targets
    unknown = [t for t in targets if t not in TARGET_SOURCES]
    assert not unknown, f"the docs name {unknown}: give each a consumer source in TARGET_SOURCES"
    if not os.environ.get("NMCALC_MPIEXEC"):
        targets = [t for t in targets if not t.endswith("_mpi")]
    prefix, project = tmp_path / "prefix", tmp_path / "consumer"
    cmake_run(["--install", os.environ["NMCALC_BUILD_DIR"], "--prefix", str(prefix)], "install")
    project.mkdir()
    lines = ["cmake_minimum_required(VERSION 3.20)", "project(docs_targets LANGUAGES CXX)",
             "if(NMCALC_SOURCE_DIR)", "  add_subdirectory(${NMCALC_SOURCE_DIR} nmcalc)", "else()",
             "  find_package(nmcalc 1.0 CONFIG REQUIRED)", "endif()"]
    for i, target in enumerate(targets):
        (project / f"t{i}.cpp").write_text(TARGET_SOURCES[target])
        lines += [f"add_executable(t{i} t{i}.cpp)", f"target_link_libraries(t{i} PRIVATE {target})"]
    (project / "CMakeLists.txt").write_text("\n".join(lines) + "\n")
    common = ["-G", os.environ.get("NMCALC_GENERATOR", "Ninja"), f"-DCMAKE_CXX_COMPILER={os.environ['NMCALC_CXX']}"]
    # Installed: built and run (a target that names nothing is an error at generate time).
    # The source tree: the same names resolve (generated, not built: that would build the library again),
    # beside the package's build.
    subdir_args = ["-S", str(project), "-B", str(tmp_path / "build-subdir"), *common, f"-DNMCALC_SOURCE_DIR={ROOT}",
                   "-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON", "-DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON"]
    with concurrent.futures.ThreadPoolExecutor(1) as pool:
        subdir = pool.submit(cmake_run, subdir_args, "add_subdirectory")
        package_steps(project, tmp_path / "build-package", common, prefix, targets, tmp_path)
        subdir.result()


def package_steps(project, build, common, prefix, targets, tmp_path):
    cmake_run(["-S", str(project), "-B", str(build), *common, f"-DCMAKE_PREFIX_PATH={prefix}"], "package")
    cache = (build / "CMakeCache.txt").read_text()
    assert f"nmcalc_DIR:PATH={prefix}/" in cache, "the consumer found another nmcalc package"
    cmake_run(["--build", str(build), "-j", "4"], "package build")
    for i, target in enumerate(targets):
        if not target.endswith("_mpi"):
            run([str(build / f"t{i}")], f"{target} from the installed package", tmp_path)


def shown_pictures():
    """(doc, picture) for each SVG picture a doc shows (README, docs/, bench/)."""
    found = []
    for doc in DOCS + sorted((ROOT / "bench").glob("*.md")):
        for m in re.finditer(r"!\[[^\]]*\]\(([^)\s]+\.svg)\)", doc.read_text()):
            found.append((doc.relative_to(ROOT), (doc.parent / m.group(1)).resolve()))
    return found


def png_first_ink(png):
    """(x, y) of the first pixel that is not transparent black in an 8-bit
    RGB(A) PNG, or None. Each row's filtered bytes are all zero exactly when
    its pixels and the rows above are (every PNG filter maps zeros to zeros),
    so nothing is unfiltered."""
    assert png[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    at, idat, width, channels = 8, b"", 0, 4
    while at < len(png):
        size, kind = struct.unpack(">I4s", png[at:at + 8])
        body = png[at + 8:at + 8 + size]
        if kind == b"IHDR":
            width, _, depth, colour = struct.unpack(">IIBB", body[:10])
            assert depth == 8 and colour in (2, 6) and body[12] == 0, "not 8-bit RGB(A), non-interlaced"
            channels = 4 if colour == 6 else 3
        elif kind == b"IDAT":
            idat += body
        at += 12 + size
    raw, stride = zlib.decompress(idat), 1 + channels * width
    for y in range(len(raw) // stride):
        row = raw[y * stride + 1:(y + 1) * stride]
        if row.count(0) != len(row):
            return (len(row) - len(row.lstrip(b"\0"))) // channels, y
    return None


def outside_only(svg):
    """svg on a canvas 100 pixels larger on every side, with its own area (and
    a pixel around it) masked out: what is left is what the picture cuts off
    (anything cut off has ink right beside the edge)."""
    m = re.search(r"<svg\b[^>]*>", svg)
    tag = m.group(0)

    def attr(name):
        a = re.search(rf'\s{name}="([^"]*)"', tag)
        return a.group(1) if a else None

    w, h = float(attr("width")), float(attr("height"))
    vx, vy, vw, vh = ([float(v) for v in attr("viewBox").replace(",", " ").split()] if attr("viewBox")
                      else [0.0, 0.0, w, h])
    sx, sy, pad = w / vw, h / vh, 100.0
    big = (vx - pad / sx, vy - pad / sy, vw + 2 * pad / sx, vh + 2 * pad / sy)
    own = (vx - 1 / sx, vy - 1 / sy, vw + 2 / sx, vh + 2 / sy)
    rect = 'x="{}" y="{}" width="{}" height="{}"'.format
    root = re.sub(r'\s(width|height|viewBox)="[^"]*"', "", tag).rstrip(">").rstrip("/")
    root += f' width="{w + 2 * pad}" height="{h + 2 * pad}" viewBox="{" ".join(map(str, big))}">'
    mask = (f'<mask id="docs_test_outside" maskUnits="userSpaceOnUse" {rect(*big)}><rect {rect(*big)} fill="white"/>'
            f'<rect {rect(*own)} fill="black"/></mask><g mask="url(#docs_test_outside)">')
    end = svg.rindex("</svg>")
    return svg[:m.start()] + root + mask + svg[m.end():end] + "</g></svg>", pad


def test_every_picture_renders_within_its_own_size():
    rsvg = shutil.which("rsvg-convert")
    if not rsvg:
        pytest.skip("rsvg-convert is not installed (Debian package librsvg2-bin)")
    pictures = shown_pictures()
    assert len(pictures) >= 4, pictures
    cut = []
    for doc, picture in pictures:
        assert picture.exists(), f"{doc} shows {picture}, which does not exist"
        svg = picture.read_text()
        whole = subprocess.run([rsvg, "-f", "png"], input=svg.encode(), stdout=subprocess.PIPE)
        assert whole.returncode == 0 and png_first_ink(whole.stdout), f"{picture} does not render, or renders black"
        masked, pad = outside_only(svg)
        ink = png_first_ink(subprocess.run([rsvg, "-f", "png"], input=masked.encode(), stdout=subprocess.PIPE,
                                           check=True).stdout)
        if ink:
            cut.append(f"{picture.relative_to(ROOT)} draws past its edge, first at ({ink[0] - pad:.0f}, "
                       f"{ink[1] - pad:.0f}) in its own pixels")
    assert not cut, "\n".join(cut)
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
