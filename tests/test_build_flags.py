"""The modules in use are compiled for speed: nanobind_add_module adds -Os
after the build type's flags unless told NOMINSIZE, and at -Os the number
writers and the expression walk lose their inlining and keep hardware
divides. The compile lines are read from the build directory of this
checkout that made the imported modules (the developer build in build/dev,
the package build in build/<wheel tag>); without one the test is skipped."""

import filecmp
import importlib
import re
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[1]
MODULES = ["mipwright", "lpwright", "lpwright_base"]


def cache_entries(cache):
    entries = {}
    for line in cache.read_text(errors="replace").splitlines():
        m = re.match(r"([A-Za-z_][\w-]*):[A-Z]+=(.*)", line)
        if m:
            entries[m.group(1)] = m.group(2)
    return entries


def build_dirs():
    """Build directories configured from this checkout, with their caches."""
    found = []
    for cache in sorted(ROOT.glob("build/*/CMakeCache.txt")) + sorted(
            ROOT.glob("build/*/*/CMakeCache.txt")):
        entries = cache_entries(cache)
        home = entries.get("CMAKE_HOME_DIRECTORY")
        if home and Path(home).resolve() == ROOT:
            found.append((cache.parent, entries))
    return found


def maker_of(module_file):
    """The build directory whose output is the file `module_file`, or None.

    Several build directories may name the same output folder (the developer
    build and the package build both write to src/zemlo); one that keeps its
    own copy of the module made it only if that copy is the file in use."""
    for build, entries in build_dirs():
        own = build / module_file.name
        if own.is_file() and not filecmp.cmp(own, module_file, shallow=False):
            continue
        outputs = [build / "package" / "zemlo"]
        if entries.get("ZEMLO_MODULE_DIR"):
            outputs.append(Path(entries["ZEMLO_MODULE_DIR"]))
        for folder in outputs:
            built = folder / module_file.name
            if built.is_file() and filecmp.cmp(built, module_file, shallow=False):
                return build, entries
    return None


def compile_lines(build, target):
    """The compiler flags of every object of `target` (Ninja or Makefiles)."""
    ninja = build / "build.ninja"
    if ninja.is_file():
        lines, inside = [], False
        for line in ninja.read_text(errors="replace").splitlines():
            if line.startswith("build "):
                inside = line.startswith(f"build CMakeFiles/{target}.dir/") and ".o:" in line
            elif inside and line.strip().startswith("FLAGS = "):
                lines.append(line.strip()[len("FLAGS = "):])
        return lines
    flags = build / "CMakeFiles" / f"{target}.dir" / "flags.make"
    if flags.is_file():
        return [line[len("CXX_FLAGS = "):] for line in flags.read_text().splitlines()
                if line.startswith("CXX_FLAGS = ")]
    return []


@pytest.mark.parametrize("name", MODULES)
def test_modules_in_use_are_compiled_at_the_build_types_level_not_for_size(name):
    module = importlib.import_module(f"zemlo.{name}")
    found = maker_of(Path(module.__file__).resolve())
    if found is None:
        pytest.skip(f"no build directory of {ROOT} made {module.__file__}")
    build, entries = found
    lines = compile_lines(build, name)
    if not lines:
        pytest.skip(f"no compile lines of {name} readable in {build}")
    for flags in lines:
        levels = re.findall(r"(?:^|\s)(-O[0-3sgz]|-Ofast)(?=\s|$)", flags)
        # The last -O on the line is the one the compiler uses.
        assert levels and levels[-1] != "-Os", f"{build}: {flags}"
        if entries.get("CMAKE_BUILD_TYPE") == "Release":
            assert levels[-1] == "-O3", f"{build}: {flags}"
