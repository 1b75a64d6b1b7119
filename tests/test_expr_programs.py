"""Programs whose expressions are written by the translation, run under gurobipy.

The data section is written here by hand, line for line as the generator's
data section writes it (typed sets with their position dicts, sets of
tuples, tuple-keyed parameters, records), so that these tests exercise the
expression texts against real data shapes."""

import pytest

from zemlo.mipwright import GurobiCodeGenerator
from nodes import name, num


def ref(n):
    return {"type": "name_reference_index", "name": n}


def idx(array, *dims, **extra):
    return {"type": "indexed_name", "name": array, "dimensions": list(dims), **extra}


def b(op, left, right):
    return {"type": "binop", "op": op, "left": left, "right": right}


def le(left, right):
    return {"type": "constraint", "op": ">=", "left": left, "right": right}


def forall(iterators, body):
    return {"type": "forall_constraint",
            "iterators": [{"iterator": v, "range": r} for v, r in iterators],
            "constraint": body}


def named_range(n):
    return {"type": "named_range", "name": n}


def named_set(n):
    return {"type": "named_set", "name": n}


def span(start, end):
    return {"type": "range_specifier", "start": num(start), "end": num(end)}


def dvar_over(n, *dims, var_type="float+"):
    return {"type": "dvar_indexed", "name": n, "var_type": var_type, "dimensions": list(dims)}


class Program(GurobiCodeGenerator):
    """Writes the given data-section lines in place of the data section and,
    when given, a fixed objective line."""

    def __init__(self, tree, data=None, data_lines=(), dict_params=(), objective=None):
        super().__init__(tree, data)
        self._data_lines, self._dict_params, self._objective = data_lines, dict_params, objective

    def _generate_data_declarations(self, data_dict):
        self.dict_params = set(self._dict_params)
        for line in self._data_lines:
            self._add_code_line(line)

    def _generate_objective(self, objective):
        if self._objective is None:
            return super()._generate_objective(objective)
        self._add_code_line(self._objective)


def tree(declarations, constraints, objective=None):
    return {"declarations": declarations, "constraints": constraints,
            "objective": objective or {"type": "minimize", "expression": num(0)}}


def solve(run, program):
    out = run(program.generate_code())
    assert out["status"] == "OPTIMAL"
    return out


def test_list_parameter_over_a_range_from_zero(run):
    # demand over R = 0..2 given as a list: demand[0] is its first element
    dim = {"type": "named_range_dimension", "name": "R", "start": num(0), "end": num(2)}
    t = tree([{"type": "range_declaration_inline", "name": "R", "start": num(0), "end": num(2)},
              {"type": "parameter_external_indexed", "name": "demand", "dimensions": [dim]},
              dvar_over("x", dim)],
             [forall([("d", named_range("R"))], le(idx("x", ref("d")), idx("demand", ref("d"))))],
             {"type": "minimize", "expression":
              b("+", b("+", idx("x", num(0)), idx("x", num(1))), b("*", num(2), idx("x", num(2))))})
    g = Program(t, {"demand": [4, 7, 1]})
    out = solve(run, g)
    line = "    model.addConstr(x[d] >= demand[((d) - 0)], name='c0_d')"
    assert line in g.gurobi_code_lines
    assert out["objective_value"] == pytest.approx(4 + 7 + 2 * 1)
    assert out["solution"] == {"x[0]": 4.0, "x[1]": 7.0, "x[2]": 1.0}


def test_list_parameter_over_a_typed_set(run):
    s_dim = {"type": "named_set_dimension", "name": "S"}
    t = tree([{"type": "typed_set", "name": "S", "value": ["a", "b", "c"]},
              {"type": "parameter_external_indexed", "name": "p", "dimensions": [s_dim]},
              dvar_over("x", s_dim)],
             [forall([("s", named_set("S"))],
                     le(idx("x", ref("s")), b("*", idx("p", ref("s")), num(2))))])
    g = Program(t, {"p": [2, 5, 1]},
                data_lines=["S = ['a', 'b', 'c']", "S_index = {v:i for i,v in enumerate(S)}"],
                objective="model.setObjective(x.sum(), GRB.MINIMIZE)")
    out = solve(run, g)
    assert out["solution"] == {"x[a]": 4.0, "x[b]": 10.0, "x[c]": 2.0}


@pytest.mark.parametrize("literal", [
    "cost = {(1, 1): 3, (1, 2): 4, (2, 1): 5, (2, 2): 6}",   # tuple keys
    "cost = {1: [3, 4], 2: [5, 6]}",                         # rows keyed by the first index
])
def test_two_index_parameter_through_the_guard(run, literal):
    rng = {"type": "range_index", "start": num(1), "end": num(2)}
    t = tree([{"type": "parameter_external_indexed", "name": "cost", "dimensions": [rng, rng]},
              dvar_over("z", rng, rng)],
             [forall([("i", span(1, 2)), ("j", span(1, 2))],
                     le(idx("z", ref("i"), ref("j")), idx("cost", ref("i"), ref("j"))))])
    g = Program(t, data_lines=[literal], dict_params=["cost"],
                objective="model.setObjective(z.sum(), GRB.MINIMIZE)")
    assert solve(run, g)["objective_value"] == pytest.approx(18)


def test_loop_over_the_second_set_of_tuples_reads_its_own_fields(run):
    # Routes is of type Route (name, cost); the first set of tuples, Arcs, is
    # of type Arc (src, dst, cost): r.cost must be read at position 1
    t = tree([{"type": "tuple_type", "name": "Arc",
               "fields": [{"name": "src"}, {"name": "dst"}, {"name": "cost"}]},
              {"type": "tuple_type", "name": "Route", "fields": [{"name": "name"},
                                                                 {"name": "cost"}]},
              {"type": "set_of_tuples", "name": "Arcs", "tuple_type": "Arc"},
              {"type": "set_of_tuples", "name": "Routes", "tuple_type": "Route"},
              dvar_over("y", {"type": "named_set_dimension", "name": "Routes"})],
             [forall([("r", named_set("Routes"))],
                     le(idx("y", ref("r")),
                        {"type": "field_access", "base": name("r"), "field": "cost"}))])
    data = {"Arcs": [("a", "b", 9)], "Routes": [("r1", 5), ("r2", 3)]}
    g = Program(t, data, data_lines=["Arcs = [('a', 'b', 9)]",
                                     "Routes = [('r1', 5), ('r2', 3)]"],
                objective="model.setObjective(y.sum(), GRB.MINIMIZE)")
    out = solve(run, g)
    assert out["objective_value"] == pytest.approx(8)
    assert ("    model.addConstr(y[r] >= (r['cost'] if isinstance(r, dict) else r[1]), "
            "name='c0_r')") in g.gurobi_code_lines


def test_record_fields_through_a_tuple_array(run):
    rec = idx("rec", ref("i"), sem_type="Item")
    t = tree([{"type": "tuple_type", "name": "Item", "fields": [{"name": "w"}, {"name": "v"}]},
              {"type": "tuple_array", "name": "rec", "tuple_type": "Item", "index_set": "I"},
              dvar_over("x", {"type": "range_index", "start": num(1), "end": num(2)})],
             [forall([("i", span(1, 2))],
                     le(idx("x", ref("i")),
                        b("+", {"type": "field_access", "base": rec, "field": "w"},
                          {"type": "field_access", "base": rec, "field": "v"})))])
    g = Program(t, data_lines=["rec = {1: {'w': 3, 'v': 1}, 2: {'w': 4, 'v': 2}}"],
                objective="model.setObjective(x.sum(), GRB.MINIMIZE)")
    assert solve(run, g)["objective_value"] == pytest.approx(10)


def test_scalar_expression_forms(run):
    # x >= max(2, sqrt(n)) + (1 if n > 3 else 0) + (n / 8 if mode == 'fast' else 0) - min(-1, 5)
    n = name("n")
    rhs = b("-",
            b("+",
              b("+", {"type": "maxl", "args": [num(2), {"type": "funcall", "name": "sqrt",
                                                       "args": [n]}]},
                {"type": "parenthesized_expression", "expression":
                 {"type": "conditional", "condition": b(">", n, num(3)),
                  "then": num(1), "else": num(0)}}),
              {"type": "parenthesized_expression", "expression":
               {"type": "conditional",
                "condition": b("==", name("mode"), {"type": "string_literal", "value": "fast"}),
                "then": b("/", n, num(8)), "else": num(0)}}),
            {"type": "minl", "args": [{"type": "uminus", "value": num(1)}, num(5)]})
    t = tree([{"type": "parameter_external", "name": "n"},
              {"type": "parameter_external", "name": "mode"},
              {"type": "dvar", "name": "x", "var_type": "float+"}],
             [le(name("x"), rhs)],
             {"type": "minimize", "expression": name("x")})
    out = solve(run, Program(t, {"n": 16, "mode": "fast"}))
    assert out["objective_value"] == pytest.approx(4 + 1 + 2 + 1)


def test_list_over_a_plain_set_fails_at_generation():
    q_dim = {"type": "named_set_dimension", "name": "Q"}
    t = tree([{"type": "set_declaration", "name": "Q"},
              {"type": "parameter_external_indexed", "name": "p", "dimensions": [q_dim]},
              dvar_over("x", q_dim)],
             [forall([("q", named_set("Q"))], le(idx("x", ref("q")), idx("p", ref("q"))))])
    with pytest.raises(ValueError, match="only typed sets have a position dictionary"):
        Program(t, {"Q": ["a", "b"], "p": [1, 2]}).generate_code()


def test_field_of_an_earlier_tuple_variable_in_a_later_domain(run):
    # forall(a in Arcs, j in 1..a.dst) z[j] >= a.cost, with Arcs of type
    # Arc(src, dst, cost) = (x, 2, 5), (y, 3, 1): z1 = z2 = 5, z3 = 1
    field = {"type": "field_access", "base": name("a"), "field": "dst"}
    t = tree([{"type": "tuple_type", "name": "Arc",
               "fields": [{"name": "src"}, {"name": "dst"}, {"name": "cost"}]},
              {"type": "set_of_tuples", "name": "Arcs", "tuple_type": "Arc"},
              dvar_over("z", {"type": "range_index", "start": num(1), "end": num(3)})],
             [forall([("a", named_set("Arcs")),
                      ("j", {"type": "range_specifier", "start": num(1), "end": field})],
                     le(idx("z", ref("j")),
                        {"type": "field_access", "base": name("a"), "field": "cost"}))])
    g = Program(t, {"Arcs": [("x", 2, 5), ("y", 3, 1)]},
                data_lines=["Arcs = [('x', 2, 5), ('y', 3, 1)]"],
                objective="model.setObjective(z.sum(), GRB.MINIMIZE)")
    out = solve(run, g)
    assert out["objective_value"] == pytest.approx(11)
    assert not hasattr(g, "_active_iterator_ranges") or g._active_iterator_ranges == {}
