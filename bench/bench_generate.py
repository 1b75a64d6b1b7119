"""Generation speed and output size for growing models (figures only, no checks).

    python bench/bench_generate.py [--scale K] [--with-sum] [--only-ratios] [--instructions]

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

Last, the cost of generation against the cost of writing its output once:
for data-heavy workloads (a 1-D parameter as a list of floats of two, three
and four decimals and of random 17-digit floats, a 2-D parameter as nested
lists of two-, three- and four-decimal floats, a tuple-keyed
mapping over a set and a range, a set of tuples) at 10^4, 10^5 and 10^6
entries, and for expression-heavy models (10^4 and 10^5 rows of about 20
nodes; `sum rows` puts a sum node over 10^4 terms in every row), each in a
fresh process: generation time, the time of repr() of the same data (the
model tree for the expression models) in that process, their ratio, ns per
entry (per node for the expression models), output size, the peak extra
memory as a multiple of the output size (the growth of the process's
high-water mark over its resident size before the run, the mark reset
first: C++ buffers are counted, which tracemalloc does not see; the output
itself is part of it), and the log-log slope
of generation time over the sizes. For the expression models also the
rate in M nodes per second and the ratio of generation to compile() of the
generated program in the same process.

`--instructions` adds, where valgrind is installed, the instructions per
entry (per node for the expression models) counted by callgrind: each
workload runs twice under it, once building its input only and once
building it and generating, and the difference is divided by the entries.

Every time shown is the minimum of several runs.
"""

import argparse
import json
import math
import os
import random
import re
import resource
import shutil
import subprocess
import sys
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
    """One row whose left side adds n array elements (a left-deep chain).

    Every operator is written in parentheses and Python compiles at most 200
    nested levels, so the generator refuses chains much longer than 190."""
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


# ------------------------------------------------- against repr(data) --

def decimals(places):
    def values(rng, n):
        return [round(rng.uniform(0, 1000), places) for _ in range(n)]
    return values


two_decimals = decimals(2)


def random_floats(rng, n):
    return [rng.uniform(-1e6, 1e6) for _ in range(n)]


def range_decl(n, end):
    return {"type": "range_declaration_inline", "name": n, "start": num(1), "end": num(end)}


def range_dim(n, end):
    return {"type": "named_range_dimension", "name": n, "start": num(1), "end": num(end)}


def data_tree(decls, first):
    """The data declarations, a scalar variable and one row reading an entry."""
    decls = decls + [{"type": "dvar", "name": "v", "var_type": "float+"}]
    row = {"type": "constraint", "op": ">=", "left": name("v"), "right": first}
    return {"declarations": decls, "constraints": [row],
            "objective": {"type": "minimize", "expression": name("v")}}


def list_workload(values):
    def build(n):
        rng = random.Random(n)
        decls = [range_decl("R", n), {"type": "parameter_external_indexed", "name": "p",
                                      "dimensions": [range_dim("R", n)]}]
        data = {"p": values(rng, n)}
        return data_tree(decls, element("p", 1)), data
    return build


def nested_workload(values):
    def build(n):
        rng = random.Random(n)
        side = round(math.sqrt(n))
        decls = [range_decl("I", side), range_decl("J", side),
                 {"type": "parameter_external_indexed", "name": "q",
                  "dimensions": [range_dim("I", side), range_dim("J", side)]}]
        data = {"q": [values(rng, side) for _ in range(side)]}
        return data_tree(decls, element("q", 1, 1)), data
    return build


def tuple_keys_workload(n):
    rng = random.Random(n)
    width = 100
    labels = ["s%d" % k for k in range(n // width)]
    decls = [{"type": "typed_set", "name": "S"}, range_decl("R", width),
             {"type": "parameter_external_indexed", "name": "t",
              "dimensions": [{"type": "named_set_dimension", "name": "S"},
                             range_dim("R", width)]}]
    data = {"S": labels,
            "t": {(s, r): round(rng.uniform(0, 100), 2) for s in labels
                  for r in range(1, width + 1)}}
    return data_tree(decls, num(0)), data


def tuple_set_workload(n):
    rng = random.Random(n)
    decls = [{"type": "tuple_type", "name": "Arc",
              "fields": [{"name": f} for f in ("src", "dst", "cap")]},
             {"type": "set_of_tuples", "name": "Arcs", "tuple_type": "Arc"}]
    data = {"Arcs": [(k, k + 1, rng.randint(1, 10**6)) for k in range(n)]}
    return data_tree(decls, num(0)), data


def long_sum_row(r):
    """sum(i in 1..10^4) c[i]*x[i] + c[b]*x[b] + c[d]*x[d] <= r (22 nodes)."""
    ref = {"type": "name_reference_index", "name": "i"}
    span = {"type": "range_specifier", "start": num(1), "end": num(10_000)}
    total = {"type": "sum", "iterators": [{"iterator": "i", "range": span}],
             "expression": binop("*", {"type": "indexed_name", "name": "c", "dimensions": [ref]},
                                 {"type": "indexed_name", "name": "x", "dimensions": [dict(ref)]})}
    return plus_chain([total, product(at(r, 1)), product(at(r, 2))]), num(r % 50)


RATIO_WORKLOADS = {
    "list 2-dec": (list_workload(two_decimals), (10**4, 10**5, 10**6)),
    "list 3-dec": (list_workload(decimals(3)), (10**4, 10**5, 10**6)),
    "list 4-dec": (list_workload(decimals(4)), (10**4, 10**5, 10**6)),
    "list 17-dig": (list_workload(random_floats), (10**4, 10**5, 10**6)),
    "nested 2-D": (nested_workload(two_decimals), (10**4, 10**5, 10**6)),
    "nested 3-dec": (nested_workload(decimals(3)), (10**4, 10**5, 10**6)),
    "nested 4-dec": (nested_workload(decimals(4)), (10**4, 10**5, 10**6)),
    "tuple keys": (tuple_keys_workload, (10**4, 10**5, 10**6)),
    "tuple set": (tuple_set_workload, (10**4, 10**5, 10**6)),
    "nested rows": (expression_model(nested_row), (10**4, 10**5)),
    "sum rows": (expression_model(long_sum_row), (10**4, 10**5)),
}


def resident_bytes():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * resource.getpagesize()


def reset_high_water_mark():
    """Start the process's high-water mark afresh where Linux allows it."""
    try:
        with open("/proc/self/clear_refs", "w") as f:
            f.write("5")
        return True
    except OSError:
        return False


def high_water_mark():
    """The process's peak resident size: VmHWM (which the reset above
    clears), else ru_maxrss (which also holds the parent's peak on Linux)."""
    try:
        with open("/proc/self/status") as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1]) * 1024
    except OSError:
        pass
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024


def ratio_child(label, n, repeat):
    """One workload and size in this (fresh) process; prints a JSON record."""
    import gc
    build, _ = RATIO_WORKLOADS[label]
    tree, data = build(n)
    expression = not data
    subject = tree if expression else data
    entries = count_nodes(tree) if expression else n
    gc.collect()
    # The memory run comes first, before any other run raises the mark.
    reset_high_water_mark()
    before = resident_bytes()
    code = GurobiCodeGenerator(tree, data).generate_code()
    peak = high_water_mark()
    size = len(code.encode("utf-8"))
    extra = max(0, peak - before)
    del code
    gen = rep = comp = float("inf")
    for k in range(repeat):
        g = GurobiCodeGenerator(tree, data)
        start = time.perf_counter()
        code = g.generate_code()
        gen = min(gen, time.perf_counter() - start)
        del g
        start = time.perf_counter()
        repr(subject)
        rep = min(rep, time.perf_counter() - start)
        if expression and k < 3:
            # compile() of the program just generated (its cost grows with
            # the same nodes; three runs are enough for its minimum)
            start = time.perf_counter()
            compile(code, "<generated>", "exec")
            comp = min(comp, time.perf_counter() - start)
        del code
    print(json.dumps({"gen": gen, "repr": rep, "entries": entries, "size": size,
                      "extra": extra, "compile": comp if expression else None}))


def instructions_child(label, n, generate):
    """Builds the workload (and generates when asked) after a small warm-up
    generation, so that one-off costs fall on both runs alike."""
    build, _ = RATIO_WORKLOADS[label]
    GurobiCodeGenerator(*build(100)).generate_code()
    tree, data = build(n)
    if generate:
        GurobiCodeGenerator(tree, data).generate_code()
    print(count_nodes(tree) if not data else n)


INSTRUCTION_SIZES = {"nested rows": 10**4, "sum rows": 10**4}


def callgrind_instructions(label, n, generate):
    proc = subprocess.run(
        ["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null",
         sys.executable, __file__, "--count", label, str(n), str(int(generate))],
        capture_output=True, text=True, env={**os.environ, "PYTHONHASHSEED": "0"})
    found = re.search(r"Collected\s*:\s*(\d+)", proc.stderr)
    if proc.returncode != 0 or not found:
        return None, None
    return int(found.group(1)), int(proc.stdout.split()[-1])


def instruction_counts():
    print()
    if not shutil.which("valgrind"):
        print("instructions per entry: valgrind not installed")
        return
    print("instructions per entry (per node for the expression models), callgrind")
    print(f"{'workload':<12} {'entries':>8} {'instr/entry':>12}")
    for label in RATIO_WORKLOADS:
        n = INSTRUCTION_SIZES.get(label, 10**5)
        base, _ = callgrind_instructions(label, n, False)
        total, entries = callgrind_instructions(label, n, True)
        if base is None or total is None:
            print(f"{label:<12} {n:>8} failed under valgrind")
            continue
        print(f"{label:<12} {entries:>8} {(total - base) / entries:>12.0f}", flush=True)


def ratio_workloads(repeat):
    print()
    print("generation against repr() of the same data, each workload and size in a fresh process")
    print("(expression models: entries are nodes; ratio against repr() of the tree, "
          "gen/compile against compile() of the output)")
    print(f"{'workload':<12} {'entries':>8} {'gen s':>8} {'repr s':>8} {'ratio':>6} "
          f"{'ns/entry':>9} {'M/s':>6} {'out MB':>8} {'peak/out':>8} {'slope':>6} "
          f"{'gen/compile':>11}")
    for label, (_, sizes) in RATIO_WORKLOADS.items():
        points = []
        for n in sizes:
            proc = subprocess.run([sys.executable, __file__, "--child", label, str(n),
                                   str(repeat)], capture_output=True, text=True)
            if proc.returncode != 0:
                last = (proc.stderr.strip().splitlines() or ["failed"])[-1]
                print(f"{label:<12} {n:>8} failed: {last}")
                continue
            r = json.loads(proc.stdout.strip().splitlines()[-1])
            points.append((n, r["gen"]))
            slope = ""
            if len(points) > 1:
                (n0, t0), (n1, t1) = points[0], points[-1]
                slope = f"{math.log(t1 / t0) / math.log(n1 / n0):.2f}"
            versus_compile = f"{r['gen'] / r['compile']:.3f}" if r["compile"] else ""
            print(f"{label:<12} {r['entries']:>8} {r['gen']:>8.4f} {r['repr']:>8.4f} "
                  f"{r['gen'] / r['repr']:>6.2f} {1e9 * r['gen'] / r['entries']:>9.1f} "
                  f"{r['entries'] / r['gen'] / 1e6:>6.2f} "
                  f"{r['size'] / 1e6:>8.2f} {r['extra'] / r['size']:>8.2f} {slope:>6} "
                  f"{versus_compile:>11}", flush=True)


def main():
    if len(sys.argv) == 5 and sys.argv[1] == "--child":
        ratio_child(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]))
        return
    if len(sys.argv) == 5 and sys.argv[1] == "--count":
        instructions_child(sys.argv[2], int(sys.argv[3]), sys.argv[4] == "1")
        return
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--scale", type=int, default=1,
                        help="multiply the model sizes (not the wide row) by K")
    parser.add_argument("--with-sum", action="store_true",
                        help="add the workload of rows built around a sum node")
    parser.add_argument("--only-ratios", action="store_true",
                        help="print only the figures against repr(data)")
    parser.add_argument("--repeat", type=int, default=5,
                        help="runs per figure against repr(data) (the minimum is shown)")
    parser.add_argument("--instructions", action="store_true",
                        help="add callgrind's instructions per entry (needs valgrind)")
    args = parser.parse_args()
    if args.only_ratios:
        ratio_workloads(args.repeat)
        if args.instructions:
            instruction_counts()
        return
    families = [
        ("rows", rows_model, [1000, 4000, 16000]),
        ("foralls", forall_model, [500, 2000, 8000]),
        ("wide row", wide_expression_model, [50, 100, 190]),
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
    ratio_workloads(args.repeat)
    if args.instructions:
        instruction_counts()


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
