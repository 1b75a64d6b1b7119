"""Generation speed and output size for growing models (figures only, no checks).

    python bench/bench_generate.py [--scale K]

Prints, for each model family and size: generation time, output size, and the
time per output line, so that growth that is not linear shows as a rising
per-line figure.
"""

import argparse
import time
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
    parser = argparse.ArgumentParser()
    parser.add_argument("--scale", type=int, default=1)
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


if __name__ == "__main__":
    main()
