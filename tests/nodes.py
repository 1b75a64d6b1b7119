"""Builders of model-tree nodes, shared by every test file.

Each builder returns the plain dict the parser would hand the generator.
In a few builders a Python value stands for the obvious node: the bounds of
`span`, `over` and `range_index` (an int or float is a `number`, a str a
`name`) and the indexes of `idx` and `indexed_set` (a str is a
`name_reference_index`, an int a `number_literal_index`). Everything else
is passed through as given, so a test may hand any node (or a malformed
one) in any place."""


# -- names whose lookup runs code --------------------------------------------

def hash_calling(text, action, once=False):
    """`text` as a str whose hash runs `action()` first (only the first time
    with `once`): Python code run inside a key lookup of the translation."""
    ran = []

    class Hashing(str):
        def __hash__(self):
            if not (once and ran):
                ran.append(True)
                action()
            return str.__hash__(self)

    return Hashing(text)


# -- expressions -----------------------------------------------------------

def num(v):
    return {"type": "number", "value": v}


def name(v, **extra):
    return {"type": "name", "value": v, **extra}


def string(v):
    return {"type": "string_literal", "value": v}


def lit(v):
    """A boolean literal."""
    return {"type": "boolean_literal", "value": v}


def par(e):
    return {"type": "parenthesized_expression", "expression": e}


def uminus(e):
    return {"type": "uminus", "value": e}


def binop(op, left, right, **extra):
    return {"type": "binop", "op": op, "left": left, "right": right, **extra}


def plus(*terms):
    """terms[0] + terms[1] + ..., grouped to the left."""
    node = terms[0]
    for t in terms[1:]:
        node = binop("+", node, t)
    return node


def times(a, b):
    return binop("*", a, b)


def cmp(op, left, right):
    """A comparison inside an expression, marked boolean as the parser marks it."""
    return binop(op, left, right, sem_type="boolean")


def and_(left, right):
    return {"type": "and", "left": left, "right": right}


def or_(left, right):
    return {"type": "or", "left": left, "right": right}


def not_(v):
    return {"type": "not", "value": v}


def cond(c, t, e):
    return {"type": "conditional", "condition": c, "then": t, "else": e}


def field(base, f):
    return {"type": "field_access", "base": base, "field": f}


def tup(*elements):
    return {"type": "tuple_literal", "elements": list(elements)}


# -- indexed access ----------------------------------------------------------

def ref(v):
    """An index naming a loop variable (or any name)."""
    return {"type": "name_reference_index", "name": v}


def index_num(v):
    return {"type": "number_literal_index", "value": v}


def _index(d):
    if isinstance(d, str):
        return ref(d)
    if isinstance(d, int) and not isinstance(d, bool):
        return index_num(d)
    return d


def idx(array, *dims, **extra):
    """array[d1, d2, ...]."""
    return {"type": "indexed_name", "name": array, "dimensions": [_index(d) for d in dims],
            **extra}


# -- loops -------------------------------------------------------------------

def _bound(v):
    if isinstance(v, (int, float)) and not isinstance(v, bool):
        return num(v)
    if isinstance(v, str):
        return name(v)
    return v


def span(start, end):
    """start..end"""
    return {"type": "range_specifier", "start": _bound(start), "end": _bound(end)}


def named_range(n):
    return {"type": "named_range", "name": n}


def named_set(n):
    return {"type": "named_set", "name": n}


def indexed_set(n, *dims):
    return {"type": "indexed_set", "name": n, "dimensions": [_index(d) for d in dims]}


def it(var, rng):
    """One iterator entry: var in rng."""
    return {"iterator": var, "range": rng}


def over(var, start, end):
    """var in start..end"""
    return it(var, span(start, end))


def total(iterators, expression, where=None):
    """sum(iterators: where) expression"""
    node = {"type": "sum", "iterators": list(iterators), "expression": expression}
    if where is not None:
        node["index_constraint"] = where
    return node


# -- constraints -------------------------------------------------------------

def cons(op, left, right, **extra):
    return {"type": "constraint", "op": op, "left": left, "right": right, **extra}


def forall(iterators, body=None, where=None, body_list=None, **extra):
    """forall(iterators: where) body, or a block of the constraints in body_list."""
    node = {"type": "forall_constraint", "iterators": list(iterators), **extra}
    if body is not None:
        node["constraint"] = body
    if body_list is not None:
        node["constraints"] = list(body_list)
    if where is not None:
        node["index_constraint"] = where
    return node


def implication(antecedent, consequent, **extra):
    return {"type": "implication_constraint", "antecedent": antecedent,
            "consequent": consequent, **extra}


# -- declarations --------------------------------------------------------------

def dvar(n, var_type="float", **extra):
    return {"type": "dvar", "name": n, "var_type": var_type, **extra}


def dvar_over(n, *dims, var_type="float", **extra):
    return {"type": "dvar_indexed", "name": n, "var_type": var_type, "dimensions": list(dims),
            **extra}


def nonneg(n, *dims, **extra):
    """A non-negative continuous variable (float+): an array over dims, if any."""
    if dims:
        return dvar_over(n, *dims, var_type="float+", **extra)
    return dvar(n, "float+", **extra)


def dexpr(n, expression, **extra):
    return {"type": "dexpr", "name": n, "expression": expression, **extra}


def dexpr_indexed(n, dims, iterators, expression, **extra):
    return {"type": "dexpr_indexed", "name": n, "dimensions": list(dims),
            "iterators": list(iterators), "expression": expression, **extra}


def param(n, value, **extra):
    """A parameter with its value in the model."""
    return {"type": "parameter_inline", "name": n, "value": value, **extra}


def param_over(n, *dims, kind="parameter_external_indexed", **extra):
    """An indexed parameter (by default one whose data comes from the data file)."""
    return {"type": kind, "name": n, "dimensions": list(dims), **extra}


def range_decl(n, start, end):
    return {"type": "range_declaration_inline", "name": n, "start": start, "end": end}


def set_decl(n, **extra):
    return {"type": "set_declaration", "name": n, **extra}


def typed_set(n, value=None, kind="typed_set", **extra):
    d = {"type": kind, "name": n, **extra}
    if value is not None:
        d["value"] = value
    return d


def tuple_type(n, *fields):
    return {"type": "tuple_type", "name": n, "fields": [{"name": f} for f in fields]}


def range_index(start, end):
    """A dimension start..end."""
    return {"type": "range_index", "start": _bound(start), "end": _bound(end)}


def range_dim(n, start=None, end=None):
    """A dimension over the declared range n."""
    d = {"type": "named_range_dimension", "name": n}
    if start is not None:
        d["start"] = start
    if end is not None:
        d["end"] = end
    return d


def set_dim(n):
    """A dimension over the declared set n."""
    return {"type": "named_set_dimension", "name": n}


# -- whole models ----------------------------------------------------------------

def tree(declarations=(), constraints=(), objective=None, sense="minimize"):
    """A model tree; the objective defaults to minimizing 0."""
    return {"declarations": list(declarations), "constraints": list(constraints),
            "objective": {"type": sense, "expression": num(0) if objective is None else objective}}


def empty_tree(**extra):
    """A model tree with no declarations and no constraints."""
    t = tree()
    t.update(extra)
    return t
