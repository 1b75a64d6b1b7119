// Implications between constraints: what the handler
// `_constraint_implication_constraint` shares with its operand functions.
// They work inside the scope of one call of the handler (the generator, the
// constraint's name prefix and the loop scope) and keep no state of their
// own beyond the shared counter of auxiliary binaries.
#pragma once

#include "core/mipwright.hpp"

#include "logic/big_m.hpp"

#include <string>

namespace zemlo::mip::implication {

// `and`, `or` or `not`.
inline bool is_logical_kind(nb::handle n) {
    return node::is_any(n, {Kind::and_, Kind::or_, Kind::not_});
}
inline bool is_boolean_literal(nb::handle n) {
    return node::is(n, Kind::boolean_literal);
}

// What one call of the handler shares with its operand functions.
struct Scope {
    const Gen& g;
    nb::handle prefix;    // the constraint's name prefix (base of row names)
    nb::handle iterators; // the loop scope
};

// ----------------------------------------------------------- operands --

// A side that holds a logical combination (and, or, not; in parentheses, or
// compared by "==" with a boolean literal), or a comparison compared with
// the literal false, which is its negation.
bool is_composite_boolean(nb::handle node);

// A bare boolean literal becomes the comparison `literal == true`; any
// other node comes back unchanged.
nb::object wrap_boolean_literal_as_constraint(nb::handle node);

// One comparison taken apart: its side nodes, its operator as stored, and
// the texts of both sides (their translation may append hoisted lines).
struct Parts {
    nb::object left;
    nb::object right;
    nb::object op;
    std::string left_expr;
    std::string right_expr;
};
// The sides and operator of a comparison into p.left, p.right and p.op:
// those of a binop, or of a constraint, where `(L op R) == true` (a boolean
// binop, in at most one pair of parentheses) gives those of `L op R`. False
// for a node that is neither a constraint nor a binop.
bool take_apart(nb::handle node, Parts& p);
// take_apart and the texts of both sides. ValueError "Implication
// constraints must be between constraints or binops." for a side that is
// neither a constraint nor a binop.
Parts extract_linear_constraint(const Scope& s, nb::handle node);
// The binop node {"type": "binop", "op", "left", "right"} of the parts.
nb::object comparison_node(const Parts& p);
// The constraint node `left == right`.
nb::object equals_node(nb::handle left, nb::handle right);

// A name or indexed_name of a decision variable declared "boolean".
bool is_binary_var(const Gen& g, nb::handle node);

// The node is one of ">=", ">", "<=", "<", "==" (as a C++ view), or empty.
std::string_view switchable_op(nb::handle op);

// The plain Python condition of a side without decision variables:
// comparisons (constraint or binop), and/or/not and boolean literals, as an
// index condition writes them.
std::string data_condition(const Scope& s, nb::handle node);

// ------------------------------------------------------ switched rows --

// ">=", ">", "<=", "<", "==" or "!=" (as a C++ view), or empty.
std::string_view switched_op(nb::handle op);

// A comparison `d op 0` over a difference d whose truth a binary switches:
// the rows that make it hold when the binary is 1, and those that make it
// fail (by the margin) when the binary is 0.
struct Switched {
    std::string_view op; // ">=", ">", "<=", "<", "==" or "!="
    std::string d;       // the difference as written
    std::string nd;      // its negation as written
    Margin margin;       // the grid step of the difference, or EPS
    std::string tol;     // EQ_TOL, the tolerance of "=="
};

// The suffixes of the rows' names: `holds` and `fails` for the one row of
// a one-sided comparison holding and failing; `eq` for the four rows of the
// two sides being equal; `neq1`, `neq2` (one per side) and `link`
// (indicator form only) for the rows of their being unequal, which hang on
// side binaries named `side` + "" and `side` + "_neg" (indicator form).
struct SwitchNames {
    std::string holds;
    std::string fails;
    std::string eq[4];
    std::string neq1, neq2, link;
    std::string side;
};

// Rows of the holding direction: big-M rows with M (when `m` is usable for
// the margin) or indicator constraints on the binary at 1. (Side binaries
// are named as every auxiliary is, loops::aux_name_arg; `named` is kept
// for the callers.)
void write_holds(const Scope& s, const Switched& c, const std::string& binary, const BigM& m,
                 const SwitchNames& names, bool named);
// Indicator rows of the holding direction on the binary at `value` (the
// one-sided operators and "==").
void write_indicator_holds(const Scope& s, const Switched& c, const std::string& binary,
                           const char* value, const SwitchNames& names);
// Rows of the failing direction (binary at 0). "==" fails on one side or
// the other, which side binaries pick; "!=" fails where the sides are equal.
void write_fails(const Scope& s, const Switched& c, const std::string& binary, const BigM& m,
                 const SwitchNames& names, bool named);
// Indicator rows only (both directions) for the one-sided operators.
void write_indicator_pair(const Scope& s, const Switched& c, const std::string& binary,
                          const SwitchNames& names);

// model.addConstr(<body>, name=<name>)
void emit_row(const Scope& s, const std::string& body, const std::string& suffix);

// -------------------------------------------------- boolean sides --

// Declares a numbered binary "<prefix>_b<n>_<name prefix>" and returns its
// name.
std::string new_bool_aux(const Scope& s, const char* prefix);
// The binary that stands for a logical side, with its rows.
std::string boolean_expr_to_binary(const Scope& s, nb::handle node);
// Ties a declared binary to the truth of one comparison.
void bind_comparison_to_binary(const Scope& s, const std::string& binvar, nb::handle comp_node);

} // namespace zemlo::mip::implication
