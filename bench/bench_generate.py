"""Generation speed and output size for growing models (figures only, no checks).

    python bench/bench_generate.py [--scale K] [--with-sum]

Prints, for each model family and size: generation time, output size, and the
time per output line, so that growth that is not linear shows as a rising
per-line figure.

Then, for expression-heavy models (10^4 and 10^5 rows of about 20 expression
nodes each), the translation rate in nodes per second, and the cost of one
leaf node when its handler is called directly and when it is reached through
the expression dispatch. A node is every mapping with a `type` key under a
row's two sides, index entries included; the script counts them in the tree.
`--with-sum` adds rows built around a `sum` node; the generator may not
translate those yet, in which case the row reads "not available".

Every time shown is the minimum of several runs.
"""

import argparse
import time
import timeit
import tracemalloc

from zemlo.mipwright import GurobiCodeGenerator


def num(v):
    return {"type": "number", "value": v}


def name(n):
    return {"type": "name", "value": n}


def binop(op, left, right):
    return {"type": "binop", "op": op, "left": left, "right": right}


def element(array, *values):
    return {"type": "indexed_name", "name": array,
            "dimensions": [{"type": "number_literal_index", "value": v} for v in values]}


def rows_model(n):
    """n top-level rows x[i] + x[i+1] <= i over a declared variable array."""
    dim = {"type": "range_index", "start": num(1), "end": num(n + 1)}
    decls = [{"type": "dvar_indexed", "name": "x", "var_type": "float+", "dimensions": [dim]}]
    rows = [{"type": "constraint", "op": "<=",
             "left": binop("+", element("x", i), element("x", i + 1)), "right": num(i)}
            for i in range(1, n + 1)]
    return {"declarations": decls, "constraints": rows,
            "objective": {"type": "maximize", "expression": element("x", 1)}}, {}


def forall_model(n):
    """n forall blocks over a range, each with a filter and a labelled body."""
    decls = [{"type": "parameter_inline", "name": "m", "value": 10},
             {"type": "dvar_indexed", "name": "y", "var_type": "int+",
              "dimensions": [{"type": "range_index", "start": num(1), "end": name("m")}]}]
    ref = {"type": "name_reference_index", "name": "i"}
    blocks = []
    for k in range(n):
        body = {"type": "constraint", "op": "<=",
                "left": {"type": "indexed_name", "name": "y", "dimensions": [ref]},
                "right": binop("+", name("i"), num(k)),
                "label_template": {"name": "b%d" % k, "iterators": ["i"]}}
        blocks.append({"type": "forall_constraint",
                       "iterators": [{"iterator": "i", "range": {
                           "type": "range_specifier", "start": num(1), "end": name("m")}}],
                       "index_constraint": binop(">", name("i"), num(k % 3)),
                       "constraint": body})
    return {"declarations": decls, "constraints": blocks,
            "objective": {"type": "maximize", "expression": element("y", 1)}}, {}


def wide_expression_model(n):
    """One row whose left side adds n array elements (a left-deep chain)."""
    dim = {"type": "range_index", "start": num(1), "end": num(n)}
    decls = [{"type": "dvar_indexed", "name": "z", "var_type": "float+", "dimensions": [dim]}]
    left = element("z", 1)
    for i in range(2, n + 1):
        left = binop("+", left, element("z", i))
    row = {"type": "constraint", "op": "<=", "left": left, "right": num(n)}
    return {"declarations": decls, "constraints": [row],
            "objective": {"type": "maximize", "expression": element("z", 1)}}, {}


# ----------------------------------------------- expression-heavy rows --

ARRAY = 100     # length of the parameter array c and the variable array x
TERMS = 4       # products c[k] * x[k] per row of the indexed-sum workload


def uminus(value):
    return {"type": "uminus", "value": value}


def parens(expression):
    return {"type": "parenthesized_expression", "expression": expression}


def at(row, j):
    """The array position of term j of a row: spread over the whole array."""
    return (row * 7 + j) % ARRAY + 1


def product(k):
    return binop("*", element("c", k), element("x", k))


def plus_chain(terms):
    """t1 + t2 + ... as a left-deep chain of binop "+"."""
    left = terms[0]
    for term in terms[1:]:
        left = binop("+", left, term)
    return left


def indexed_sum_row(r):
    """c[a]*x[a] + c[b]*x[b] + ... <= r, written out as a binop chain (24 nodes)."""
    return plus_chain([product(at(r, j)) for j in range(TERMS)]), num(r % 50)


def nested_row(r):
    """-(2.5 * (x[a] - 3)) + (c[b] * (x[b] + 1.5)) / 4 <= r (22 nodes)."""
    a, b = at(r, 0), at(r, 1)
    left = uminus(parens(binop("*", num(2.5), parens(binop("-", element("x", a), num(3))))))
    right = binop("/", parens(binop("*", element("c", b),
                                    parens(binop("+", element("x", b), num(1.5))))), num(4))
    return binop("+", left, right), num(r % 50)


def true_sum_row(r):
    """sum(i in a..a+2) c[i]*x[i] + c[b]*x[b] + c[d]*x[d] <= r (22 nodes)."""
    a = r % (ARRAY - 2) + 1
    ref = {"type": "name_reference_index", "name": "i"}
    span = {"type": "range_specifier", "start": num(a), "end": num(a + 2)}
    total = {"type": "sum", "iterators": [{"iterator": "i", "range": span}],
             "expression": binop("*", {"type": "indexed_name", "name": "c", "dimensions": [ref]},
                                 {"type": "indexed_name", "name": "x", "dimensions": [dict(ref)]})}
    return plus_chain([total, product(at(r, 1)), product(at(r, 2))]), num(r % 50)


def expression_model(make_row):
    """A builder of n rows made by make_row over c (parameter) and x (variable)."""
    def build(n):
        dim = {"type": "range_index", "start": num(1), "end": num(ARRAY)}
        decls = [{"type": "parameter_inline_indexed", "name": "c", "dimensions": [dim],
                  "value": [k % 9 + 1 for k in range(1, ARRAY + 1)]},
                 {"type": "dvar_indexed", "name": "x", "var_type": "float+",
                  "dimensions": [dict(dim)]}]
        rows = []
        for r in range(n):
            left, right = make_row(r)
            rows.append({"type": "constraint", "op": "<=", "left": left, "right": right})
        return {"declarations": decls, "constraints": rows,
                "objective": {"type": "maximize", "expression": element("x", 1)}}, {}
    return build


def count_nodes(tree):
    """Mappings with a `type` key under the rows' left and right sides."""
    count = 0
    pending = [side for row in tree["constraints"] for side in (row["left"], row["right"])]
    while pending:
        node = pending.pop()
        if isinstance(node, dict):
            count += "type" in node
            pending.extend(node.values())
        elif isinstance(node, list):
            pending.extend(node)
    return count


def leaf_cost(calls=40_000, repeat=25):
    """Seconds per call of a number leaf: its handler direct, then dispatched.

    Many short runs, the two forms taking turns after an untimed warm-up, so
    that a busy spell of the machine spoils few runs of either."""
    g = GurobiCodeGenerator({"declarations": [], "constraints": []}, {})
    names = {"g": g, "node": num(3)}
    timers = [timeit.Timer("g._expr_number(node, {}, False)", globals=names),
              timeit.Timer("g._traverse_expression(node, {}, False)", globals=names)]
    for timer in timers:
        timer.timeit(calls)
    best = [float("inf")] * len(timers)
    for _ in range(repeat):
        for k, timer in enumerate(timers):
            best[k] = min(best[k], timer.timeit(calls) / calls)
    return best


def measure(build, n, repeat=3):
    tree, data = build(n)
    best = float("inf")
    for _ in range(repeat):
        gen = GurobiCodeGenerator(tree, data)
        start = time.perf_counter()
        code = gen.generate_code()
        best = min(best, time.perf_counter() - start)
    tracemalloc.start()
    GurobiCodeGenerator(tree, data).generate_code()
    peak = tracemalloc.get_traced_memory()[1]
    tracemalloc.stop()
    return best, code, peak


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--scale", type=int, default=1,
                        help="multiply the model sizes (not the wide row) by K")
    parser.add_argument("--with-sum", action="store_true",
                        help="add the workload of rows built around a sum node")
    args = parser.parse_args()
    families = [
        ("rows", rows_model, [1000, 4000, 16000]),
        ("foralls", forall_model, [500, 2000, 8000]),
        ("wide row", wide_expression_model, [50, 100, 200]),
    ]
    print(f"{'model':<10} {'size':>7} {'seconds':>9} {'lines':>8} {'bytes':>10} "
          f"{'us/line':>8} {'peak MB':>8}")
    for label, build, sizes in families:
        for n in sizes:
            n *= args.scale if label != "wide row" else 1
            seconds, code, peak = measure(build, n)
            lines = code.count("\n") + 1
            print(f"{label:<10} {n:>7} {seconds:>9.4f} {lines:>8} {len(code):>10} "
                  f"{1e6 * seconds / lines:>8.2f} {peak / 1e6:>8.1f}")
    expression_workloads(args)


def expression_workloads(args):
    workloads = [("sum chain", indexed_sum_row), ("nested", nested_row)]
    if args.with_sum:
        workloads.append(("sum node", true_sum_row))
    print()
    print(f"{'workload':<10} {'rows':>7} {'nodes':>9} {'nodes/row':>9} {'seconds':>9} "
          f"{'M nodes/s':>9} {'us/node':>8} {'peak MB':>8}")
    for label, make_row in workloads:
        for n in (10_000, 100_000):
            n *= args.scale
            model = expression_model(make_row)(n)
            try:
                seconds, _, peak = measure(lambda _: model, n)
            except NotImplementedError:
                print(f"{label:<10} {n:>7} not available (generation raises NotImplementedError)")
                break
            nodes = count_nodes(model[0])
            print(f"{label:<10} {n:>7} {nodes:>9} {nodes / n:>9.1f} {seconds:>9.4f} "
                  f"{nodes / seconds / 1e6:>9.3f} {1e6 * seconds / nodes:>8.2f} "
                  f"{peak / 1e6:>8.1f}")
    direct, dispatched = leaf_cost()
    print()
    print("number leaf, per call:")
    print(f"  _expr_number directly        {1e6 * direct:6.3f} us")
    print(f"  through _traverse_expression {1e6 * dispatched:6.3f} us")
    print(f"  dispatch hop                 {1e6 * (dispatched - direct):6.3f} us")


if __name__ == "__main__":
    main()
