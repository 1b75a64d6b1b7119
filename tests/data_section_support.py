"""Builders for the data-section tests: declarations, dimensions, and a run of
the data section on its own."""

from zemlo.mipwright import GurobiCodeGenerator
from nodes import num, name, binop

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


def range_decl(n, start, end):
    return {"type": "range_declaration_inline", "name": n, "start": start, "end": end}


def range_dim(n, start=None, end=None):
    d = {"type": "named_range_dimension", "name": n}
    if start is not None:
        d.update(start=start, end=end)
    return d


def set_dim(n):
    return {"type": "named_set_dimension", "name": n}


def param(n, *dims, kind="parameter_external_indexed", **extra):
    return {"type": kind, "name": n, "dimensions": list(dims), **extra}


def typed_set(n, value=None, kind="typed_set", **extra):
    d = {"type": kind, "name": n, **extra}
    if value is not None:
        d["value"] = value
    return d


def tuple_type(n, *fields):
    return {"type": "tuple_type", "name": n, "fields": [{"name": f} for f in fields]}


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
