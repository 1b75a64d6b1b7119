"""Forall blocks in generated programs run under gurobipy to known optima.

Expression translation and the comparison rows come from the stand-ins, so
what is exercised is the loop structure: headers over independent and
dependent domains, filters (with counting sums), nesting, empty bodies and
row names from label templates."""

from forall_standin import StandIn, binop, cons, forall, idx, it, name, num, ref, span


def solve(g):
    ns = {"__name__": "__zemlo_generated__", "results_container": {}}
    exec(compile(g.generate_code(), "<generated>", "exec"), ns)
    return ns["results_container"]["gurobi_output"], ns["model"]


def one_to(end):
    return span(num(1), end)


def test_dependent_domains_see_the_current_outer_value():
    # x[i,j] <= i + j over i < j and x[i,j] <= 1 over j <= i; 3 + 4 + 5 + 6 * 1
    upper = forall([it("i", one_to(name("n"))),
                    it("j", span(binop("+", name("i"), num(1)), name("n")))],
                   cons(idx("x", ref("i"), ref("j")), "<=", binop("+", name("i"), name("j"))))
    lower = forall([it("i", one_to(name("n"))), it("j", one_to(name("i")))],
                   cons(idx("x", ref("i"), ref("j")), "<=", num(1)))
    g = StandIn([upper, lower],
                decls=["n = 3", "x = model.addVars(range(1, 4), range(1, 4), ub=10, name='x')"],
                objective="model.setObjective(x.sum(), GRB.MAXIMIZE)")
    out, model = solve(g)
    assert out["status"] == "OPTIMAL"
    assert out["objective_value"] == 18.0
    assert model.NumConstrs == 3 + 6


def test_set_array_domain_filter_and_label_template():
    # arcs 1-2, 1-3, 2-3, 2-4, 3-4; the filter drops 1-3; f[i,j] <= i * j on the rest,
    # the other 12 of the 16 variables sit at their bound 100
    body = cons(idx("f", ref("i"), ref("j")), "<=", binop("*", name("i"), name("j")),
                label_template={"name": "arc", "iterators": ["i", "j"]})
    node = forall([it("i", {"type": "named_set", "name": "Nodes"}),
                   it("j", {"type": "indexed_set", "name": "Succ", "dimensions": [ref("i")]})],
                  body,
                  index_constraint={"type": "or", "left": binop("!=", name("i"), num(1)),
                                    "right": binop("==", name("j"), num(2))})
    g = StandIn([node], declarations=[{"type": "set_declaration", "name": "Nodes"}],
                decls=["Nodes = [1, 2, 3, 4]",
                       "Succ = {1: [2, 3], 2: [3, 4], 3: [4], 4: []}",
                       "f = model.addVars(Nodes, Nodes, ub=100, name='f')"],
                objective="model.setObjective(f.sum(), GRB.MAXIMIZE)")
    out, model = solve(g)
    assert out["status"] == "OPTIMAL"
    assert out["objective_value"] == 1228.0
    model.update()
    assert [c.ConstrName for c in model.getConstrs()] == [
        "arc[1,2]", "arc[2,3]", "arc[2,4]", "arc[3,4]"]


def test_nested_foralls_counting_filter_and_empty_body():
    # the filter counts j in 1..n with j < i and j >= 2: true for i = 3 and 4;
    # then y[i,k] <= 0 for k in i..4 zeroes (3,3), (3,4), (4,4) of 16 binaries
    count = {"type": "sum", "iterators": [it("j", one_to(name("n")))],
             "index_constraint": binop("<", name("j"), name("i")),
             "expression": binop(">=", name("j"), num(2))}
    inner = forall([it("k", span(name("i"), num(4)))],
                   cons(idx("y", ref("i"), ref("k")), "<=", num(0)))
    outer = forall([it("i", one_to(num(4)))], body_list=[inner],
                   index_constraint=binop(">=", count, num(1)))
    empty = forall([it("i", one_to(num(2))), it("j", one_to(name("i")))], body_list=[])
    g = StandIn([outer, empty],
                decls=["n = 4", "y = model.addVars(range(1, 5), range(1, 5), vtype=GRB.BINARY, name='y')"],
                objective="model.setObjective(y.sum(), GRB.MAXIMIZE)")
    out, model = solve(g)
    assert out["status"] == "OPTIMAL"
    assert out["objective_value"] == 13.0
    assert {k for k, v in out["solution"].items() if v < 0.5} == {"y[3,3]", "y[3,4]", "y[4,4]"}
