// The rows that let a binary switch one comparison `d op 0`: big-M rows
// where the bounds of the sides give a finite M that the margin survives
// (BigM::usable: M * 1e-5, the most a binary within the solver's
// integrality tolerance of 0 or 1 relaxes a row, stays below a tenth of the
// margin), indicator constraints on the same binary otherwise. The solver
// holds an indicator's row, while its binary takes the value, to within its
// integrality tolerance (1e-5): well inside a grid step, and about the
// margin EPS itself between continuous sides (where a difference within
// about EPS of 0 may be read either way; that is what EPS means). No row is
// scaled: each keeps the constants of the comparison it states.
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

const RowShape kEqualRows[] = {
    {false, "<=", "T"}, {true, "<=", "T"}, {false, ">=", "-T"}, {true, ">=", "-T"}};

// The rows of the one-sided operators: the one that holds and the one that
// fails.
struct OneSided {
    std::string_view op;
    RowShape holds, fails;
};
const OneSided kOneSided[] = {
    {">=", {false, ">=", ""}, {false, "<=", "-E"}},
    {">", {false, ">=", "E"}, {false, "<=", ""}},
    {"<=", {false, "<=", ""}, {false, ">=", "E"}},
    {"<", {false, "<=", "-E"}, {false, ">=", "0"}},
};

const OneSided& one_sided(std::string_view op) {
    for (const OneSided& rows : kOneSided)
        if (rows.op == op)
            return rows;
    return kOneSided[3]; // "<"
}

std::string constant(const Switched& c, const char* which) {
    std::string_view w(which);
    if (w == "E")
        return c.margin.text;
    if (w == "-E")
        return "-" + c.margin.text;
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

// The row as an indicator's linear constraint, as IndicatorRows writes it.
std::string indicator_body(const Switched& c, const RowShape& r) {
    const std::string& lhs = r.negated ? c.nd : c.d;
    std::string_view w(r.c);
    const char which = w == "E" ? 'E' : w == "-E" ? 'e' : w == "T" ? 'T' : w == "-T" ? 't' : '0';
    return IndicatorRows(c.margin, c.tol).row(lhs, r.rel, which);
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

// The switch term of big-M rows that hold while `binary` is `on` (1 or 0):
// the rows are relaxed by M times it.
std::string relaxed_by(const std::string& binary, bool on) {
    return on ? "(1 - " + binary + ")" : binary;
}

// |d| <= T while `binary` is `on`.
void equal_rows(const Scope& s, const Switched& c, const std::string& binary, bool on,
                const BigM& m, const SwitchNames& names) {
    if (m.usable(c.margin.value)) {
        std::string mt = m.text();
        for (int k = 0; k < 4; ++k)
            emit_row(s, big_m_body(c, kEqualRows[k], mt, relaxed_by(binary, on)), names.eq[k]);
        return;
    }
    for (int k = 0; k < 4; ++k)
        emit_indicator(s, binary, on ? "1" : "0", indicator_body(c, kEqualRows[k]), names.eq[k]);
}

// d >= margin on the side a side binary picks, or -d >= margin on the
// other, while `binary` is `on`.
void unequal_rows(const Scope& s, const Switched& c, const std::string& binary, bool on,
                  const BigM& m, const SwitchNames& names, bool named) {
    const std::string side = names.side.empty() ? binary + "_side" : names.side;
    declare_binary(s, side, named);
    if (m.usable(c.margin.value)) {
        std::string mt = m.text();
        std::string off = mt + " * " + relaxed_by(binary, on);
        emit_row(s, c.d + " >= " + c.margin.text + " - " + mt + " * (1 - " + side + ") - " + off,
                 names.neq1);
        emit_row(s, c.nd + " >= " + c.margin.text + " - " + mt + " * " + side + " - " + off,
                 names.neq2);
        return;
    }
    // One binary per side, each switching one row; together they are 1
    // exactly while `binary` is `on`.
    const std::string side_neg = side + "_neg";
    declare_binary(s, side_neg, named);
    IndicatorRows ir(c.margin, c.tol);
    emit_indicator(s, side, "1", ir.row(c.d, ">=", 'E'), names.neq1);
    emit_indicator(s, side_neg, "1", ir.row(c.nd, ">=", 'E'), names.neq2);
    if (on)
        emit_row(s, side + " + " + side_neg + " == " + binary, names.link);
    else
        emit_row(s, binary + " + " + side + " + " + side_neg + " == 1", names.link);
}

} // namespace

std::string_view switched_op(nb::handle op) {
    for (std::string_view known : {">=", ">", "<=", "<", "==", "!="})
        if (str_equals(op, known))
            return known;
    return {};
}

void emit_row(const Scope& s, const std::string& body, const std::string& suffix) {
    s.g.emit("model.addConstr(" + body +
             ", name=" + call::_format_name_expr(s.g, s.prefix, make_str(suffix)) + ")");
}

void write_holds(const Scope& s, const Switched& c, const std::string& binary, const BigM& m,
                 const SwitchNames& names, bool named) {
    if (c.op == "==") {
        equal_rows(s, c, binary, true, m, names);
        return;
    }
    if (c.op == "!=") {
        unequal_rows(s, c, binary, true, m, names, named);
        return;
    }
    if (m.usable(c.margin.value)) {
        emit_row(s, big_m_body(c, one_sided(c.op).holds, m.text(), "(1 - " + binary + ")"),
                 names.holds);
        return;
    }
    write_indicator_holds(s, c, binary, "1", names);
}

void write_indicator_holds(const Scope& s, const Switched& c, const std::string& binary,
                           const char* value, const SwitchNames& names) {
    if (c.op == "==") {
        for (int k = 0; k < 4; ++k)
            emit_indicator(s, binary, value, indicator_body(c, kEqualRows[k]), names.eq[k]);
        return;
    }
    emit_indicator(s, binary, value, indicator_body(c, one_sided(c.op).holds), names.holds);
}

void write_fails(const Scope& s, const Switched& c, const std::string& binary, const BigM& m,
                 const SwitchNames& names, bool named) {
    if (c.op == "==") {
        unequal_rows(s, c, binary, false, m, names, named);
        return;
    }
    if (c.op == "!=") {
        equal_rows(s, c, binary, false, m, names);
        return;
    }
    RowShape r = one_sided(c.op).fails;
    if (m.usable(c.margin.value))
        emit_row(s, big_m_body(c, r, m.text(), binary), names.fails);
    else
        emit_indicator(s, binary, "0", indicator_body(c, r), names.fails);
}

void write_indicator_pair(const Scope& s, const Switched& c, const std::string& binary,
                          const SwitchNames& names) {
    emit_indicator(s, binary, "1", indicator_body(c, one_sided(c.op).holds), names.holds);
    emit_indicator(s, binary, "0", indicator_body(c, one_sided(c.op).fails), names.fails);
}

} // namespace zemlo::mip::implication
