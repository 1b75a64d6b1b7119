"""Representative models whose whole generated programs are pinned in
tests/pinned/: data given in every common shape (a list, nested lists, a
tuple-keyed mapping, a set of tuples, strings holding quotes, `true` and
non-ASCII text, edge floats) and expression-heavy rows (long chains, nested
operators, sums). `python tests/pinned_models.py` rewrites the pinned files;
do that only when a change of the generated text is intended."""

import pathlib
import random
import sys

from nodes import (binop, idx, index_num, it, name, num, param_over, range_dim, ref, set_dim, span,
                   tree)

PINNED = pathlib.Path(__file__).parent / "pinned"


def floats(rng, n):
    edge = [0.0, -0.0, 1e16, 1e15, 1e-5, 0.0001, 5e-324, 1.7976931348623157e308,
            0.1 + 0.2, float("inf"), float("-inf"), 3.0, -2.5, 123456789.123]
    return edge + [round(rng.uniform(-1e3, 1e3), rng.randint(0, 17)) for _ in range(n)]


def data_model():
    rng = random.Random(15)
    names = ["north", "it's", 'say "true"', "true", "false", "é", "a\\b", "x y"]
    decls = [
        {"type": "parameter_external", "name": "n"},
        {"type": "range_declaration_inline", "name": "R", "start": num(1), "end": name("n")},
        {"type": "typed_set", "name": "S"},
        {"type": "tuple_type", "name": "Arc", "fields": [{"name": f} for f in ("src", "dst", "cap")]},
        {"type": "set_of_tuples", "name": "Arcs", "tuple_type": "Arc"},
        param_over("a", range_dim("R", num(1), name("n"))),
        param_over("b", range_dim("R", num(1), name("n")), range_dim("R", num(1), name("n"))),
        param_over("c", set_dim("S"), range_dim("R", num(1), name("n"))),
        param_over("w", set_dim("Arcs")),
        {"type": "dvar", "name": "x", "var_type": "float+"},
    ]
    n = 6
    values = floats(rng, 40)
    data = {
        "n": n, "S": names, "Arcs": [(i, i + 1, rng.randint(-5, 10**20)) for i in range(12)],
        "a": [rng.choice(values) for _ in range(n)],
        "b": [[rng.choice(values + [True, 7, -3, 2**70]) for _ in range(n)] for _ in range(n)],
        "c": {(s, r): rng.choice(values) for s in names for r in range(1, n + 1)},
        "w": [rng.randint(0, 9) for _ in range(12)],
    }
    row = {"type": "constraint", "op": ">=", "left": name("x"),
           "right": idx("a", index_num(1))}
    return tree(decls, [row], name("x")), data


def chain(terms, op="+"):
    left = terms[0]
    for t in terms[1:]:
        left = binop(op, left, t)
    return left


def expression_model():
    rng = random.Random(16)
    dim = {"type": "range_index", "start": num(1), "end": num(30)}
    decls = [{"type": "parameter_inline_indexed", "name": "c", "dimensions": [dim],
              "value": [k % 9 + 1 for k in range(1, 31)]},
             {"type": "dvar_indexed", "name": "x", "var_type": "float+", "dimensions": [dict(dim)]}]
    rows = []
    for r in range(40):
        a, b = rng.randint(1, 28), rng.randint(1, 28)
        left = binop("+", {"type": "uminus", "value": {
            "type": "parenthesized_expression",
            "expression": binop("*", num(2.5), binop("-", idx("x", index_num(a)), num(3)))}},
            binop("/", binop("*", idx("c", index_num(b)), idx("x", index_num(b))), num(4)))
        rows.append({"type": "constraint", "op": "<=", "left": left, "right": num(r % 7)})
    rows.append({"type": "constraint", "op": "<=",
                 "left": chain([binop("*", idx("c", k % 30 + 1), idx("x", k % 30 + 1))
                                for k in range(60)]), "right": num(1000)})
    rows.append({"type": "constraint", "op": ">=",
                 "left": chain([idx("x", index_num(k % 30 + 1)) for k in range(60)], "-"),
                 "right": num(-1e6)})
    total = {"type": "sum", "iterators": [it("i", span(num(1), num(30)))],
             "expression": binop("*", idx("c", ref("i")), idx("x", ref("i")))}
    rows.append({"type": "constraint", "op": "<=", "left": total, "right": num(100)})
    return tree(decls, rows, idx("x", index_num(1)), "maximize"), {}


MODELS = {"data": data_model, "expressions": expression_model}


def generate(label):
    from zemlo.mipwright import GurobiCodeGenerator
    tree, data = MODELS[label]()
    return GurobiCodeGenerator(tree, data).generate_code()


if __name__ == "__main__":
    PINNED.mkdir(exist_ok=True)
    for label in (sys.argv[1:] or MODELS):
        (PINNED / f"{label}.py.txt").write_text(generate(label), encoding="utf-8")
