"""The source folders under cpp/ form a one-way chain.

Each folder may include headers from its own folder and from the folders
before it in LAYERS, never from one after it, so no two folders depend on
each other. The check reads every `#include "..."` of every source file.
"""

import re
from pathlib import Path

import pytest

CPP = Path(__file__).resolve().parent.parent / "cpp"

# Lowest first.
LAYERS = [
    "core",
    "loops",
    "expressions",
    "logic",
    "aggregation",
    "constraints",
    "declarations",
    "data_section",
    "scipy_front",
    "modules",
]

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def project_includes(root):
    """(file, line number, including folder, included folder) for each
    #include "..." of a file under `root` that names a file under `root`."""
    found = []
    for path in sorted(root.rglob("*")):
        if path.suffix not in {".cpp", ".hpp", ".h", ".def", ".inc"}:
            continue
        folder = path.relative_to(root).parts[0]
        for number, line in enumerate(path.read_text().splitlines(), 1):
            m = INCLUDE.match(line)
            if not m:
                continue
            target = m.group(1)
            # Resolved as the compiler does: beside the file first, then from
            # the include root.
            for base in (path.parent, root):
                resolved = (base / target).resolve()
                if resolved.is_file() and root.resolve() in resolved.parents:
                    included = resolved.relative_to(root.resolve()).parts[0]
                    found.append((path.relative_to(root.parent), number, folder, included))
                    break
    return found


def chain_violations(root, layers):
    """Messages naming each include that goes up the chain or leaves it,
    and each cycle between folders."""
    rank = {name: k for k, name in enumerate(layers)}
    problems = []
    edges = {}
    for path, number, folder, included in project_includes(root):
        if folder == included:
            continue
        edges.setdefault(folder, set()).add(included)
        for name in (folder, included):
            if name not in rank:
                problems.append(f"{path}:{number}: folder {name}/ has no place in the chain")
        if folder in rank and included in rank and rank[included] > rank[folder]:
            problems.append(
                f"{path}:{number}: {folder}/ includes from {included}/, which stands above it"
            )
    # A cycle among folders (caught above already while the chain is a
    # total order; kept so that a wrong LAYERS list cannot hide one).
    state = {}

    def visit(node, trail):
        state[node] = "open"
        for nxt in sorted(edges.get(node, ())):
            if state.get(nxt) == "open":
                cycle = trail[trail.index(nxt):] + [nxt] if nxt in trail else [node, nxt]
                problems.append("folder cycle: " + " -> ".join(cycle))
            elif nxt not in state:
                visit(nxt, trail + [nxt])
        state[node] = "done"

    for node in sorted(edges):
        if node not in state:
            visit(node, [node])
    return problems


def test_every_folder_is_in_the_chain():
    folders = sorted(p.name for p in CPP.iterdir() if p.is_dir())
    assert folders == sorted(LAYERS)


def test_no_include_goes_up_the_chain():
    assert chain_violations(CPP, LAYERS) == []


def write(root, files):
    for rel, text in files.items():
        path = root / rel
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)


@pytest.mark.parametrize(
    "files, expected",
    [
        # Downward and same-folder includes pass.
        (
            {
                "core/a.hpp": "#pragma once\n",
                "core/a.cpp": '#include "core/a.hpp"\n',
                "loops/b.cpp": '#include "core/a.hpp"\n#include <vector>\n',
            },
            [],
        ),
        # An upward include is named by file and line.
        (
            {
                "core/a.cpp": '// x\n#include "loops/b.hpp"\n',
                "loops/b.hpp": "#pragma once\n",
            },
            ["cpp/core/a.cpp:2: core/ includes from loops/, which stands above it"],
        ),
        # A path relative to the including file counts as well.
        (
            {
                "core/a.cpp": '#include "../loops/b.hpp"\n',
                "loops/b.hpp": "#pragma once\n",
            },
            ["cpp/core/a.cpp:1: core/ includes from loops/, which stands above it"],
        ),
    ],
)
def test_the_check_names_upward_includes(tmp_path, files, expected):
    root = tmp_path / "cpp"
    write(root, files)
    assert chain_violations(root, ["core", "loops"]) == expected


def test_the_check_names_a_cycle(tmp_path):
    root = tmp_path / "cpp"
    write(
        root,
        {
            "core/a.cpp": '#include "loops/b.hpp"\n',
            "loops/b.hpp": '#include "core/a.hpp"\n',
            "core/a.hpp": "#pragma once\n",
        },
    )
    # Both the upward include and the cycle it closes are named.
    problems = chain_violations(root, ["core", "loops"])
    assert any(p.startswith("folder cycle: ") and "core" in p and "loops" in p for p in problems)
    assert "cpp/core/a.cpp:1: core/ includes from loops/, which stands above it" in problems


# Each entry of the method list (core/methods.def) names, in its first
# column, the file that holds the method's C++ version.
ENTRY = re.compile(r"^/\* (\S+) +\*/ GEN_(EXPR|CONSTRAINT|DECL|METHOD|METHOD_AS)\((\w+)(?:, (\w+))?")
PREFIXES = {"EXPR": "put::_expr_", "CONSTRAINT": "impl::_constraint_", "DECL": "impl::_decl_",
            "METHOD": "impl::", "METHOD_AS": "impl::"}


def method_entries():
    entries = []
    for line in (CPP / "core" / "methods.def").read_text().splitlines():
        if not line.startswith(("GEN_", "/*")):
            continue
        found = ENTRY.match(line)
        assert found, f"core/methods.def: an entry without its file: {line}"
        file, family, name, cpp_name = found.groups()
        entries.append((file, PREFIXES[family] + (cpp_name if family == "METHOD_AS" else name)))
    return entries


def test_every_method_entry_names_the_file_of_its_definition():
    entries = method_entries()
    assert entries
    for file, definition in entries:
        path = CPP / file
        assert path.is_file(), f"core/methods.def names {file}, which does not exist"
        text = path.read_text()
        assert re.search(rf"^[\w:<> ,*&]*\b{re.escape(definition)}\(", text, re.M), \
            f"core/methods.def: {definition} is not defined in {file}"
