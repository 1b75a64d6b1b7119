"""The data section on its own: a run of it, and the fixed lines it writes.
(Declarations and dimensions are built with tests/nodes.py.)"""

from zemlo.mipwright import GurobiCodeGenerator

HEADER = "# Data from .dat file"

# Written once per run, before the first data table.
TABLE_CLASS = [
    "class _DataTable(dict):",
    '    """Model data keyed by index; an index outside it is an error naming the data."""',
    "    def __init__(self, name, entries):",
    "        super().__init__(entries)",
    "        self.name = name",
    "    def __missing__(self, key):",
    "        raise KeyError(f'{self.name} has no entry for index {key!r}')",
]


def table(n, text):
    return f"{n} = _DataTable({n!r}, {text})"


def run_section(declarations, data=None, tree=None):
    """A fresh generator's data section alone: (generator, lines)."""
    g = GurobiCodeGenerator(tree if tree is not None else {"declarations": declarations}, data)
    g._generate_data_declarations(g.data_dict)
    return g, list(g.gurobi_code_lines)


def tables_only(lines):
    """The lines without the table class block."""
    out = list(lines)
    if TABLE_CLASS[0] in out:
        i = out.index(TABLE_CLASS[0])
        assert out[i:i + len(TABLE_CLASS)] == TABLE_CLASS
        del out[i:i + len(TABLE_CLASS)]
    return out
