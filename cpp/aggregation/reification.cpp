// Reification: a binary of the generated program tied to the truth of one
// comparison, and comparisons used as numbers (a 0/1 quantity in a sum, a
// product, a boolean side).
//
// The rows are big-M rows where the interval bounds of both sides give a
// finite M. Where they do not, a fixed large M would leave the binary free
// to sit a hair from 0 or 1 (within the solver's integrality tolerance) and
// so switch its row off; those rows are written as indicator constraints on
// the same binaries instead, which hold exactly.
#include "loops/frames.hpp"
#include "core/mipwright.hpp"
#include "logic/big_m.hpp"

#include <optional>

#include "core/containers.hpp"
#include "core/program_text.hpp"
#include "core/identifiers.hpp"
#include "expressions/expressions.hpp"

#include <nanobind/stl/string.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>
#include "loops/state.hpp"

namespace zemlo::mip {

namespace {

// ------------------------------------------------------------- rows --

bool is_ident_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The program variable of a side binary. For a plain name it is the name
// with the suffix; for an entry of a dict of binaries (`_cmp_expr_3[(i,)]`)
// it is a plain name made from the dict's name, assigned anew in each pass
// of the loop that writes the entry and read only by the rows of that pass.
std::string side_binary(const std::string& aux, const char* suffix) {
    size_t n = 0;
    while (n < aux.size() && is_ident_char(aux[n]))
        ++n;
    std::string name = aux.substr(0, n) + suffix;
    if (!is_safe_name(make_str(name)))
        name = std::string("_reify") + suffix;
    return name;
}

class RowWriter {
  public:
    RowWriter(const Gen& g, std::string aux) : g_(g), aux_(std::move(aux)) {}

    void line(std::string text) { lines_.push_back(std::move(text)); }

    // A side binary of the auxiliary; one of an entry of a dict of
    // auxiliaries is named with the entry's key.
    void binary(const std::string& name) {
        const size_t open = aux_.find("[(");
        std::string_view key;
        if (open != std::string::npos && aux_.ends_with(")]"))
            key = std::string_view(aux_).substr(open + 1, aux_.size() - open - 2);
        line(name + " = model.addVar(vtype=GRB.BINARY, name=" + loops::aux_name_arg(g_, name, key) +
             ")");
    }

    // model.addConstr(<body>, name=<name> )
    void row(const char* suffix, const std::string& body) {
        line("model.addConstr(" + body + ", name=" + name(suffix) + " )");
    }

    // model.addGenConstrIndicator(<binary>, <value>, <linear>, name=<name> )
    void indicator(const char* suffix, const std::string& bin, const char* value,
                   const std::string& linear) {
        line("model.addGenConstrIndicator(" + bin + ", " + value + ", " + linear +
             ", name=" + name(suffix) + " )");
    }

    std::string joined() const {
        std::string out;
        for (size_t k = 0; k < lines_.size(); ++k) {
            if (k)
                out += "\n";
            out += lines_[k];
        }
        return out;
    }

  private:
    std::string name(const char* suffix) const {
        return call::_format_name_expr(g_, nb::str("aux"), make_str(suffix + aux_));
    }

    const Gen& g_;
    std::string aux_;
    std::vector<std::string> lines_;
};

const char* const kComparisonOps[] = {">=", ">", "<=", "<", "==", "!="};

// The two rows of a one-sided operator over d = L - R, the first for the
// binary at 1, the second for it at 0: each a sense and a bound, '0', 'E'
// (the margin) or 'e' (minus the margin). Written as big-M rows or as
// indicators.
struct OneSidedRow {
    const char* suffix;
    const char* sense;
    char bound;
};
struct OneSided {
    std::string_view op;
    OneSidedRow at_1, at_0;
};
const OneSided kOneSided[] = {
    {">=", {"_reify_ge1_", ">=", '0'}, {"_reify_ge2_", "<=", 'e'}},
    {">", {"_reify_gt1_", ">=", 'E'}, {"_reify_gt2_", "<=", '0'}},
    {"<=", {"_reify_le1_", "<=", '0'}, {"_reify_le2_", ">=", 'E'}},
    {"<", {"_reify_lt1_", "<=", 'e'}, {"_reify_lt2_", ">=", '0'}},
};

// The rows of `op` where it is one-sided, else null.
const OneSided* one_sided(std::string_view op) {
    for (const OneSided& rows : kOneSided)
        if (rows.op == op)
            return &rows;
    return nullptr;
}

// The big-M rows of one operator (d = L - R, a the binary, E the margin of
// the difference: its grid step, or EPS; M sound for E, see BigM::usable):
//   >=  a=1: d >= 0      a=0: d <= -E
//   >   a=1: d >= E      a=0: d <= 0
//   <=  a=1: d <= 0      a=0: d >= E
//   <   a=1: d <= -E     a=0: d >= 0
//   ==  a=1: |d| <= EQ_TOL; a=0 with side s: s=1 d >= E, s=0 -d >= E
//   !=  a=1 with side s: s=1 d >= E, s=0 -d >= E; a=0: |d| <= EQ_TOL
void big_m_rows(RowWriter& w, std::string_view op, const std::string& L, const std::string& R,
                const std::string& E, const std::string& T, const std::string& M,
                const std::string& a, const std::string& aux) {
    const std::string d = L + " - " + R;
    const std::string nd = R + " - " + L;
    const std::string on = M + " * " + a;
    const std::string off = M + " * (1 - " + a + ")";
    // The sides differ by at least E, on the side a side binary s picks
    // (d >= E at s = 1, -d >= E at s = 0), while the switch term `relaxed`
    // is 0.
    auto apart = [&](const char* side, const char* first, const char* second,
                     const std::string& relaxed) {
        std::string s = side_binary(aux, side);
        w.binary(s);
        w.row(first, d + " >= " + E + " - " + M + " * (1 - " + s + ") - " + relaxed);
        w.row(second, nd + " >= " + E + " - " + M + " * " + s + " - " + relaxed);
    };
    // A one-sided row with the switch term `relaxed` (0 where the row holds,
    // M where it need not) on the side that loosens it.
    auto one_sided_row = [&](const OneSidedRow& r, const std::string& relaxed) {
        const std::string bound = r.bound == '0' ? "0" : r.bound == 'E' ? E : "-" + E;
        const bool at_least = r.sense[0] == '>';
        w.row(r.suffix, d + " " + r.sense + " " + bound + (at_least ? " - " : " + ") + relaxed);
    };
    if (const OneSided* rows = one_sided(op)) {
        one_sided_row(rows->at_1, off);
        one_sided_row(rows->at_0, on);
    } else if (op == "==") {
        w.row("_reify_eq1_", d + " <= " + T + " + " + off);
        w.row("_reify_eq2_", nd + " <= " + T + " + " + off);
        w.row("_reify_eq3_", d + " >= -" + T + " - " + off);
        w.row("_reify_eq4_", nd + " >= -" + T + " - " + off);
        // With the binary at 0 the sides differ by at least E, on the
        // side the side binary picks.
        apart("_eq_side", "_reify_eq_neq1_", "_reify_eq_neq2_", on);
    } else if (op == "!=") {
        apart("_neq_side", "_reify_neq1_", "_reify_neq2_", off);
        w.row("_reify_neq_eq1_", d + " <= " + T + " + " + on);
        w.row("_reify_neq_eq2_", nd + " <= " + T + " + " + on);
    } else {
        w.row("_reify_unk_", a + " == 0");
    }
}

// The same logic as indicator constraints, for sides whose bounds give no
// M that the margin survives (see BigM::usable), their rows written as
// IndicatorRows says (logic/big_m.hpp): as they stand for a margin of 1e-4
// or more, multiplied up to it for a smaller one (EPS), so that the
// integrality tolerance (1e-5) to which the solver holds an indicator's row
// cannot lose the margin. The two-sided cases take one binary per side,
// which sum to the reified binary ("!=") or to its complement ("=="), so
// that each side row hangs on a single binary.
void indicator_rows(RowWriter& w, std::string_view op, const std::string& L, const std::string& R,
                    const IndicatorRows& ir, const std::string& a, const std::string& aux) {
    const std::string d = L + " - " + R;
    const std::string nd = R + " - " + L;
    // The sides differ by at least E: one binary per side, d >= E while
    // the first is 1 and -d >= E while the second is. Gives the two.
    auto apart = [&](const char* side, const char* first, const char* second) {
        std::pair<std::string, std::string> sides{
            side_binary(aux, side), side_binary(aux, (std::string(side) + "_neg").c_str())};
        w.binary(sides.first);
        w.binary(sides.second);
        w.indicator(first, sides.first, "1", ir.row(d, ">=", 'E'));
        w.indicator(second, sides.second, "1", ir.row(nd, ">=", 'E'));
        return sides;
    };
    auto one_sided_row = [&](const OneSidedRow& r, const char* value) {
        w.indicator(r.suffix, a, value, ir.row(d, r.sense, r.bound));
    };
    if (const OneSided* rows = one_sided(op)) {
        one_sided_row(rows->at_1, "1");
        one_sided_row(rows->at_0, "0");
    } else if (op == "==") {
        w.indicator("_reify_eq1_", a, "1", ir.row(d, "<=", 'T'));
        w.indicator("_reify_eq2_", a, "1", ir.row(nd, "<=", 'T'));
        w.indicator("_reify_eq3_", a, "1", ir.row(d, ">=", 't'));
        w.indicator("_reify_eq4_", a, "1", ir.row(nd, ">=", 't'));
        auto [pos, neg] = apart("_eq_side", "_reify_eq_neq1_", "_reify_eq_neq2_");
        w.row("_reify_eq_link_", a + " + " + pos + " + " + neg + " == 1");
    } else if (op == "!=") {
        auto [pos, neg] = apart("_neq_side", "_reify_neq1_", "_reify_neq2_");
        w.indicator("_reify_neq_eq1_", a, "0", ir.row(d, "<=", 'T'));
        w.indicator("_reify_neq_eq2_", a, "0", ir.row(nd, "<=", 'T'));
        w.row("_reify_neq_link_", pos + " + " + neg + " == " + a);
    } else {
        w.row("_reify_unk_", a + " == 0");
    }
}

// _emit_reify_comparison(left_node, right_node, left_expr, right_expr, op,
// aux_sym): the comment line and the rows, joined with "\n".
} // namespace

std::string impl::_emit_reify_comparison(const Gen& g, nb::handle left_node, nb::handle right_node,
                                         nb::handle left_expr, nb::handle right_expr, nb::handle op,
                                         nb::handle aux_sym) {
    // The margin of the strict rows: the grid step of the difference, or
    // EPS between sides that may take any value.
    Margin margin = difference_margin(g, left_node, right_node);
    BigM big_m = estimate_big_m(g, left_node, right_node, margin);
    // An M that the solver's tolerances would let eat the margin is none.
    if (!big_m.usable(margin.value))
        big_m = {false, kBigMDefault};

    std::string L = str_of(left_expr);
    std::string R = str_of(right_expr);
    std::string a = str_of(aux_sym);
    std::string_view op_text;
    for (const char* known : kComparisonOps)
        if (str_equals(op, known))
            op_text = known;
    // An unknown operator only reaches the comment line; its repr keeps it
    // on that line whatever it holds.
    std::string op_shown = op_text.empty() ? repr_of(op) : std::string(op_text);
    const std::string& E = margin.text;
    std::string T = str_of(module_global("EQ_TOL"));

    // Sides without decision variables are plain numbers in the program:
    // their comparison is no linear expression, so they keep the big-M rows.
    bool indicators = !big_m.finite && (call::_expr_depends_on_decision_var(g, left_node) ||
                                        call::_expr_depends_on_decision_var(g, right_node));

    RowWriter w(g, a);
    std::string head = "# Reify (" + L + " " + op_shown + " " + R + ") -> " + a;
    if (indicators) {
        w.line(head + " with indicator constraints");
        indicator_rows(w, op_text, L, R, IndicatorRows(margin, T), a, a);
    } else {
        std::string M = str_of(nb::float_(big_m.value));
        w.line(head + " with M=" + M);
        big_m_rows(w, op_text, L, R, E, T, M, a, a);
    }
    return w.joined();
}

namespace {

// -------------------------------------------------- comparisons as numbers --

// ------------------------------------------------------------ scopes --
//
// The enclosing loops are described by the loop frames, `_loop_frames`, a
// tuple with the innermost frame last: ("loop", variables, serial) for a
// loop written into the program (a forall block, or a loop written for
// auxiliaries), whose variables are bound where hoisted lines run, and
// ("sum", variables, filter text or None) for a sum, whose variables exist
// only inside its "gp.quicksum(" generator. `_active_scope_iterators`
// reports the variables of the enclosing sums that are in the loop scope;
// an auxiliary made under them is keyed by them and built by a loop that
// walks their domains under the sums' filters.

nb::object self_scope(nb::handle vars) {
    nb::dict scope;
    for (nb::handle v : vars)
        scope[v] = v;
    return scope;
}

// The scope variables of an auxiliary made here (none: one plain binary).
// Without loop frames the forall blocks are told apart by their depth:
// inside one, every active variable is taken for one of its own.
nb::object scope_variables(const Gen& g, nb::handle current_iterators, nb::object* ranges) {
    nb::object none = nb::tuple();
    nb::object active = loops::active_ranges(g, nb::none());
    if (active.is_none() || !truthy(active))
        return none;
    auto [names, texts] = unpack_pair(call::_active_scope_iterators(g, current_iterators));
    if (node::length(names) == 0)
        return none;
    if (!loops::has_frames(g)) {
        nb::object depth = g.get_or(Slot::_materialized_loop_depth, nb::int_(0));
        int in_forall = PyObject_RichCompareBool(depth.ptr(), nb::int_(0).ptr(), Py_GT);
        if (in_forall < 0)
            raise_current();
        if (in_forall)
            return none;
    }
    *ranges = texts;
    return as_tuple(names);
}

} // namespace

std::string impl::_reify_scoped_comparison(const Gen& g, nb::handle comp_node,
                                           nb::handle current_iterators) {
    nb::object node = node::unwrap(comp_node);
    if (!node::is_comparison(node, true))
        return call::_traverse_expression(g, node, current_iterators);

    // A comparison between data is a plain truth value of the program.
    if (!call::_expr_depends_on_decision_var(g, node)) {
        std::string cond = call::_emit_index_condition(g, node, current_iterators);
        return "(1 if (" + cond + ") else 0)";
    }

    // The sides are written on the lines of the binary's rows.
    OwnLines own_lines(g);
    nb::object count = g.next(Slot::_comparison_expr_counter);
    std::string aux = "_cmp_expr_" + str_of(count);

    nb::object scope_ranges;
    nb::object names = scope_variables(g, current_iterators, &scope_ranges);
    nb::object left_node = node::req(node, "left");
    nb::object right_node = node::req(node, "right");
    nb::object op = node::req(node, "op");
    expr::refuse_text_node_beside_decision_variable(g, left_node, right_node, op,
                                                    current_iterators);

    if (PyTuple_GET_SIZE(names.ptr()) == 0) {
        g.emit(aux + " = model.addVar(vtype=GRB.BINARY, name=" + loops::aux_name_arg(g, aux) + ")");
        nb::object left_expr = make_str(expr::as_number(g, left_node, current_iterators));
        nb::object right_expr = make_str(expr::as_number(g, right_node, current_iterators));
        emit_lines(g, call::_emit_reify_comparison(g, left_node, right_node, left_expr, right_expr,
                                                   op, make_str(aux)));
        return aux;
    }

    // One binary per combination of the enclosing sums' variables, in a
    // dict keyed by them and filled by a loop written for it, which walks
    // their domains under the sums' filters.
    loops::ScopeLoop loop = loops::scope_loop(g, names, scope_ranges);
    g.emit(aux + " = {}");
    Blocks loop_blocks(g);
    loops::open_loop(g, loop_blocks, loop.vars, loop.ranges, loop.filters);

    const std::string key = call::_format_scope_key_expr(g, names, self_scope(names));
    std::string aux_ref = aux + "[" + key + "]";
    g.emit(aux_ref + " = model.addVar(vtype=GRB.BINARY, name=" + loops::aux_name_arg(g, aux, key) +
           ")");

    // The sums' variables are bound by the loop just written: for what the
    // sides contain they are no enclosing sum loops any more. The sides are
    // read in the caller's whole scope (forall variables included).
    nb::object left_expr, right_expr;
    {
        loops::WrittenLoop written(g, names, loops::WrittenLoop::Rebinding{});
        written.enter(false);
        left_expr = make_str(expr::as_number(g, left_node, current_iterators));
        right_expr = make_str(expr::as_number(g, right_node, current_iterators));
    }

    emit_lines(g, call::_emit_reify_comparison(g, left_node, right_node, left_expr, right_expr, op,
                                               make_str(aux_ref)));
    loop_blocks.close();

    return aux + "[" + call::_format_scope_key_expr(g, names, current_iterators) + "]";
}

// ------------------------------------------------- truth values as numbers --

std::string expr::as_number(const Gen& g, nb::handle side, nb::handle current_iterators) {
    // A comparison is a truth value of the program; over decision variables
    // it is a gurobipy constraint, no number, so it is its reified binary.
    // (A logical expression over decision variables is reified by its own
    // handler; a comparison between data is a bool, a number already.)
    nb::object n = node::unwrap(side);
    if (node::is_comparison(n, true) && call::_expr_depends_on_decision_var(g, n))
        return call::_reify_scoped_comparison(g, side, current_iterators);
    return call::_traverse_expression(g, side, current_iterators);
}

namespace {

// Runs `write` with the loop depth one deeper: the binaries it makes carry
// no solver name, which every pass of the loop around them would repeat
// (as in a forall body).
template <class F> std::string in_written_loop(const Gen& g, F&& write) {
    nb::object saved_depth = g.get_or(Slot::_materialized_loop_depth, nb::int_(0));
    nb::object depth = nb::steal(PyNumber_Add(saved_depth.ptr(), nb::int_(1).ptr()));
    if (!depth.is_valid())
        raise_current();
    SlotScope materialized(g, Slot::_materialized_loop_depth, depth, saved_depth);
    return write();
}

} // namespace

std::string expr::reify_logical(const Gen& g, nb::handle node, nb::handle current_iterators) {
    nb::object scope_ranges;
    nb::object names = scope_variables(g, current_iterators, &scope_ranges);
    auto linearise = [&] {
        return call::_boolean_expr_to_binary_expr(g, node, current_iterators, nb::str("aux"));
    };
    if (PyTuple_GET_SIZE(names.ptr()) == 0) {
        // Inside a loop written for other auxiliaries (the terms of a sum
        // of comparisons, the scope loop of a reified comparison).
        if (loops::body_token(loops::loop_frames(g)) != "0")
            return in_written_loop(g, linearise);
        return linearise();
    }

    // Inside the loops of a sum: one binary per combination of the sums'
    // variables, in a dict keyed by them and filled by a loop written for
    // it (as a scoped comparison is). In each pass the expression is
    // linearised anew, its comparisons and logical nodes plain binaries of
    // that pass.
    nb::object count = g.next(Slot::_comparison_expr_counter);
    std::string aux = "_cmp_expr_" + str_of(count);

    loops::ScopeLoop loop = loops::scope_loop(g, names, scope_ranges);
    g.emit(aux + " = {}");
    Blocks loop_blocks(g);
    loops::open_loop(g, loop_blocks, loop.vars, loop.ranges, loop.filters);

    std::string text;
    {
        loops::WrittenLoop written(g, names, loops::WrittenLoop::Rebinding{});
        written.enter();
        text = linearise();
    }
    g.emit(aux + "[" + call::_format_scope_key_expr(g, names, self_scope(names)) + "] = " + text);
    loop_blocks.close();

    return aux + "[" + call::_format_scope_key_expr(g, names, current_iterators) + "]";
}

} // namespace zemlo::mip
