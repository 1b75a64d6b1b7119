// Shared pieces of constraint emission: the comparison text of a row, the
// shape tests of comparison operands, and the steps of the comparison
// handler that live in their own files.
#pragma once

#include "core/containers.hpp"
#include "core/mipwright.hpp"
#include "core/program_text.hpp"
#include "core/node_kind.hpp"

#include <string>

namespace zemlo::mip {

// ------------------------------------------------------------- names --

// What the class's own _gurobi_comparison_expr writes around the two sides
// for a comparison operator (already checked): the text between them, and
// the text after the right side (a strict comparison's margin).
// Left side, operator, right side, close make the whole comparison.
void append_comparison_operator(std::string& out, std::string_view oper);
void append_comparison_close(std::string& out, std::string_view oper);
// The same with the margin's text given (see expressions/integrality.hpp).
void append_comparison_close(std::string& out, std::string_view oper, std::string_view margin);

// The text of a number written into a row or a condition: expression
// translation's number check (expr::number_text), with None (a number node
// without a value) written as such.
std::string number_or_none_text(nb::handle value);

// ------------------------------------------------------------ shapes --

// A name or indexed_name (as written) whose first declaration has
// var_type "boolean".
bool is_bool_dvar_node(const Gen& g, nb::handle node);
// The same for a node whose kind (node::kind, or Kind::other for a value
// that is no mapping) has been read.
bool is_bool_dvar_node(const Gen& g, nb::handle node, Kind kind);
// A sum (parentheses stripped) whose expression (parentheses stripped) is
// a comparison with one of the five comparison operators.
bool is_sum_of_comparisons(nb::handle n);

// ------------------------------------------------ comparison handler --

// What the handler read of a side without its parentheses, once: for a
// plain dict its `type` and kind, and for a binop or constraint its `op`.
// A side that is no plain dict is not read here (`read` stays false): the
// readers of core/node.hpp answer for it at each use.
struct SideFacts {
    bool read = false;
    Kind kind = Kind::other;
    nb::object type; // as read (null when the dict has none)
    nb::object op;   // a binop's or constraint's `op` (None when it has none)
};

// The working values of one call of the comparison handler, as the earlier
// steps leave them.
struct Comparison {
    nb::object op;    // operator text
    nb::object left;  // left side as written
    nb::object right; // right side as written
    nb::object L;     // left side without its parentheses
    nb::object R;     // right side without its parentheses
    SideFacts fl;     // what was read of L
    SideFacts fr;     // what was read of R
    // The operator's text, read once (op_str false: no str, equal to no
    // operator).
    bool op_str = false;
    std::string_view op_text;
    nb::handle prefix;
    nb::handle iterators;
};

// Sets L and R (and what is read of them) from `left` and `right`, and the
// operator's text from `op`.
void unwrap_sides(Comparison& c);
// str_equals(c.op, text), from the text read once.
inline bool op_is(const Comparison& c, std::string_view text) {
    return c.op_str && c.op_text == text;
}
// The kind of L or R (its facts, or the node's own `type` read afresh).
Kind side_kind(const SideFacts& f, nb::handle n);
// node::is_comparison answered from the facts where they were read.
bool side_is_comparison(const SideFacts& f, nb::handle n, bool with_neq = false);
// The kind of the left or right side as written: a side inside parentheses
// is a parenthesized_expression.
inline Kind written_kind(const Comparison& c, bool left) {
    return left ? (c.left.is(c.L) ? side_kind(c.fl, c.L) : Kind::parenthesized_expression)
                : (c.right.is(c.R) ? side_kind(c.fr, c.R) : Kind::parenthesized_expression);
}

// The text of one side of a row: a comparison or a logical expression
// standing as the whole side is used as a number, its reified binary;
// anything else is translated as it stands.
std::string side_text(const Gen& g, const Comparison& c, nb::handle side);
// The same, appended to `out`.
void append_side(const Gen& g, const Comparison& c, std::string& out, nb::handle side);

// A sum of comparisons bounded by a number (count on the right). Returns
// true when it wrote the constraint's rows.
bool write_cardinality_form(const Gen& g, const Comparison& c);
// A variable set equal to the truth of a lower bound on a count. Returns
// true when it wrote the constraint's rows.
bool write_reified_cardinality_form(const Gen& g, const Comparison& c);
// The "!=" form; always writes the constraint's rows.
void write_inequality_form(const Gen& g, const Comparison& c);

// --------------------------------------------------------- registration --

} // namespace zemlo::mip
