"""A mid-size model with data: ranges, a set of strings, indexed parameters
(one from the data, one inline), variable arrays and scalars of several
types, a labelled row, a forall with a label template, a filtered forall over
two loop variables, and a `!=` row. Used where a realistic model is fed many
times (memory growth, hostile text in every field)."""

from nodes import binop, cons, idx, it, name, num, over
from nodes import total as nodes_total


def mid_size_model():
    """(tree, data): a fresh copy each call."""
    one_to_four = {"type": "range_specifier", "start": num(1), "end": num(4)}
    tree = {
        "declarations": [
            {"type": "parameter_external", "name": "n"},
            {"type": "range_declaration_inline", "name": "N", "start": num(1),
             "end": name("n")},
            {"type": "set_declaration", "name": "S"},
            {"type": "parameter_external_indexed", "name": "cost",
             "dimensions": [{"type": "named_set_dimension", "name": "S"}]},
            {"type": "parameter_inline_indexed", "name": "cap",
             "dimensions": [{"type": "range_index", "start": num(1), "end": num(4)}],
             "value": [5, 6, 7, 8]},
            {"type": "dvar_indexed", "name": "x", "var_type": "float+",
             "dimensions": [{"type": "range_index", "start": num(1), "end": num(4)},
                            {"type": "named_set_dimension", "name": "S"}]},
            {"type": "dvar_indexed", "name": "y", "var_type": "int+",
             "dimensions": [{"type": "named_range_dimension", "name": "N"}],
             "upper_bound": num(9)},
            {"type": "dvar", "name": "z", "var_type": "float"},
            {"type": "dvar", "name": "b", "var_type": "boolean"},
        ],
        "objective": {"type": "minimize", "expression": binop(
            "+", binop("*", num(3), name("z")),
            binop("-", {"type": "indexed_name", "name": "y", "dimensions": [
                {"type": "number_literal_index", "value": 1}]}, name("b")))},
        "constraints": [
            {"type": "forall_constraint", "iterators": [it("i", {"type": "named_range",
                                                                   "name": "N"})],
             "constraint": cons("<=", idx("y", "i"), idx("cap", "i"),
                               label_template={"name": "cap_row", "iterators": ["i"]})},
            {"type": "forall_constraint",
             "iterators": [it("i", one_to_four), it("s", {"type": "named_set",
                                                              "name": "S"})],
             "index_constraint": binop(">=", name("i"), num(2)),
             "constraint": cons(">=", idx("x", "i", "s"), idx("cost", "s"))},
            cons(">=", name("z"), num(-5), label="floor"),
            cons("<=", binop("+", name("z"), name("b")), num(10)),
            cons("!=", name("z"), num(3)),
        ],
    }
    data = {"n": 4, "S": ["a", "b c", "d'e"], "cost": {"a": 1, "b c": 2.5, "d'e": 3}}
    return tree, data


def total(var, start, end, body):
    return nodes_total([over(var, start, end)], body)


def logic_model():
    """(tree, data): comparisons as values. A boolean tied to a comparison
    (b == (w == 3)), a sum of comparisons, a comparison used as a number
    inside a sum (its binaries keyed by the sum's variable) and a sum of
    comparisons inside another sum (its lists keyed likewise). A fresh copy
    each call."""
    y_at = lambda i: idx("y", i)
    tree = {
        "declarations": [
            {"type": "parameter_external", "name": "k"},
            {"type": "dvar_indexed", "name": "y", "var_type": "int+",
             "dimensions": [{"type": "range_index", "start": num(1), "end": num(4)}],
             "upper_bound": num(5)},
            {"type": "dvar", "name": "w", "var_type": "int+", "upper_bound": num(6)},
            {"type": "dvar", "name": "b", "var_type": "boolean"},
        ],
        "objective": {"type": "minimize", "expression": binop(
            "-", total("i", 1, 4, y_at("i")), binop("*", num(3), name("b")))},
        "constraints": [
            cons("==", name("b"), binop("==", name("w"), num(3)), label="tie"),
            cons(">=", total("i", 1, 4, binop(">=", y_at("i"), num(2))), name("k")),
            cons("<=", total("i", 1, 4, binop("*", num(2), binop(">=", y_at("i"), num(3)))),
                num(4)),
            cons(">=", total("j", 1, 2, total("i", 1, 4, binop(">=", y_at("i"), name("j")))),
                num(5)),
        ],
    }
    return tree, {"k": 2}
