// The rows that let a binary switch one comparison `d op 0`: big-M rows
// where the bounds of the sides give a finite M within the limit, indicator
// constraints on the same binary otherwise (a fixed large M would let the
// binary sit a hair from 0 or 1 within the solver's integrality tolerance
// and so switch its row off).
#include "logic/implication.hpp"

#include "core/literal.hpp"
#include "loops/frames.hpp"

namespace zemlo::mip::implication {

namespace {

// One row of a switched comparison: `d rel c` (or `nd rel c`), where the
// constant c is one of: "" (0, left out of big-M rows), "0" (written), "E"
// (the margin), "-E", "T" (the tolerance) or "-T".
struct RowShape {
    bool negated;
    const char* rel;
    const char* c;
};

const RowShape kHoldsGe[] = {{false, ">=", ""}};
const RowShape kHoldsGt[] = {{false, ">=", "E"}};
const RowShape kHoldsLe[] = {{false, "<=", ""}};
const RowShape kHoldsLt[] = {{false, "<=", "-E"}};
const RowShape kHoldsEq[] = {
    {false, "<=", "T"}, {true, "<=", "T"}, {false, ">=", "-T"}, {true, ">=", "-T"}};

struct Shapes {
    const RowShape* rows;
    int count;
};

Shapes holds_rows(std::string_view op) {
    if (op == ">=")
        return {kHoldsGe, 1};
    if (op == ">")
        return {kHoldsGt, 1};
    if (op == "<=")
        return {kHoldsLe, 1};
    if (op == "<")
        return {kHoldsLt, 1};
    return {kHoldsEq, 4};
}

// The failing row of the one-sided operators.
RowShape fails_row(std::string_view op) {
    if (op == ">=")
        return {false, "<=", "-E"};
    if (op == ">")
        return {false, "<=", ""};
    if (op == "<=")
        return {false, ">=", "E"};
    return {false, ">=", "0"}; // "<"
}

std::string constant(const Switched& c, const char* which) {
    std::string_view w(which);
    if (w == "E")
        return c.margin;
    if (w == "-E")
        return "-" + c.margin;
    if (w == "T")
        return c.tol;
    if (w == "-T")
        return "-" + c.tol;
    return std::string(w);
}

// `d rel c` switched on by the term `switch_term` (M * (1 - b) or M * b):
//   >=  d >= c - M * sw   (d >= -M * sw without c)
//   <=  d <= c + M * sw   (d <= M * sw without c)
std::string big_m_body(const Switched& c, const RowShape& r, const std::string& m,
                       const std::string& sw) {
    const std::string& lhs = r.negated ? c.nd : c.d;
    std::string k = constant(c, r.c);
    bool ge = std::string_view(r.rel) == ">=";
    if (k.empty())
        return lhs + (ge ? " >= -" : " <= ") + m + " * " + sw;
    return lhs + " " + r.rel + " " + k + (ge ? " - " : " + ") + m + " * " + sw;
}

// `lhs / scale`, with parentheses around lhs unless it has its own.
std::string scaled(const std::string& lhs, const std::string& scale) {
    if (scale == "1")
        return lhs;
    bool wrapped = lhs.size() >= 2 && lhs.front() == '(' && lhs.back() == ')';
    if (wrapped) {
        int depth = 0;
        for (size_t k = 0; k + 1 < lhs.size(); ++k) {
            depth += lhs[k] == '(' ? 1 : lhs[k] == ')' ? -1 : 0;
            if (depth == 0) {
                wrapped = false;
                break;
            }
        }
    }
    return (wrapped ? lhs : "(" + lhs + ")") + " / " + scale;
}

// The row as an indicator's linear constraint. The solver holds such a row
// only to a tolerance about as large as EPS itself, so each row is written
// over the difference divided by its own margin (the tolerance for the
// rows of "=="): its constant becomes 0, 1 or -1 and the tolerance shrinks
// with the scale.
std::string indicator_body(const Switched& c, const RowShape& r) {
    const std::string& lhs = r.negated ? c.nd : c.d;
    std::string_view which(r.c);
    bool by_tol = which == "T" || which == "-T";
    const char* k = which == "E" || which == "T"     ? "1"
                    : which == "-E" || which == "-T" ? "-1"
                                                     : "0";
    return scaled(lhs, by_tol ? c.tol : c.margin) + " " + r.rel + " " + k;
}

void emit_indicator(const Scope& s, const std::string& binary, const char* value,
                    const std::string& body, const std::string& suffix) {
    s.g.emit("model.addGenConstrIndicator(" + binary + ", " + value + ", " + body +
             ", name=" + call::_format_name_expr(s.g, s.prefix, make_str(suffix)) + ")");
}

void declare_binary(const Scope& s, const std::string& name, bool) {
    s.g.emit(name + " = model.addVar(vtype=GRB.BINARY, name=" + loops::aux_name_arg(s.g, name) +
             ")");
}

} // namespace

void emit_row(const Scope& s, const std::string& body, const std::string& suffix) {
    s.g.emit("model.addConstr(" + body +
             ", name=" + call::_format_name_expr(s.g, s.prefix, make_str(suffix)) + ")");
}

void write_holds(const Scope& s, const Switched& c, const std::string& binary, const BigM& m,
                 const SwitchNames& names) {
    Shapes shapes = holds_rows(c.op);
    if (m.usable()) {
        std::string mt = m.text();
        for (int k = 0; k < shapes.count; ++k)
            emit_row(s, big_m_body(c, shapes.rows[k], mt, "(1 - " + binary + ")"), names.holds[k]);
        return;
    }
    write_indicator_holds(s, c, binary, "1", names);
}

void write_indicator_holds(const Scope& s, const Switched& c, const std::string& binary,
                           const char* value, const SwitchNames& names) {
    Shapes shapes = holds_rows(c.op);
    for (int k = 0; k < shapes.count; ++k)
        emit_indicator(s, binary, value, indicator_body(c, shapes.rows[k]), names.holds[k]);
}

void write_fails(const Scope& s, const Switched& c, const std::string& binary, const BigM& m,
                 const SwitchNames& names, bool named) {
    if (c.op != "==") {
        RowShape r = fails_row(c.op);
        if (m.usable())
            emit_row(s, big_m_body(c, r, m.text(), binary), names.fails);
        else
            emit_indicator(s, binary, "0", indicator_body(c, r), names.fails);
        return;
    }
    // Unequal: d >= margin on the side the side binary picks, or -d >=
    // margin on the other.
    const std::string side = binary + "_side";
    declare_binary(s, side, named);
    if (m.usable()) {
        std::string mt = m.text();
        emit_row(s,
                 c.d + " >= " + c.margin + " - " + mt + " * (1 - " + side + ") - " + mt + " * " +
                     binary,
                 names.neq1);
        emit_row(s,
                 c.nd + " >= " + c.margin + " - " + mt + " * " + side + " - " + mt + " * " + binary,
                 names.neq2);
        return;
    }
    // One binary per side, each switching one row; with the binary of the
    // comparison they sum to 1.
    const std::string side_neg = binary + "_side_neg";
    declare_binary(s, side_neg, named);
    emit_indicator(s, side, "1", scaled(c.d, c.margin) + " >= 1", names.neq1);
    emit_indicator(s, side_neg, "1", scaled(c.nd, c.margin) + " >= 1", names.neq2);
    emit_row(s, binary + " + " + side + " + " + side_neg + " == 1", names.link);
}

void write_indicator_pair(const Scope& s, const Switched& c, const std::string& binary,
                          const SwitchNames& names) {
    emit_indicator(s, binary, "1", indicator_body(c, holds_rows(c.op).rows[0]), names.holds[0]);
    emit_indicator(s, binary, "0", indicator_body(c, fails_row(c.op)), names.fails);
}

} // namespace zemlo::mip::implication
