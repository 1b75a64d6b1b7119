// Shared pieces of constraint emission: the comparison text of a row, the
// shape tests of comparison operands, and the steps of the comparison
// handler that live in their own files.
#pragma once

#include "core/helpers.hpp"
#include "core/mipwright.hpp"

#include <string>

namespace zemlo::mip {

// ------------------------------------------------------------- names --

// Appends what the class's own _gurobi_comparison_expr returns for the
// texts of the two sides and a comparison operator (already checked).
void append_comparison_text(std::string& out, std::string_view left, std::string_view oper,
                            std::string_view right);

// ------------------------------------------------------------ shapes --

// A name or indexed_name (as written) whose first declaration has
// var_type "boolean".
bool is_bool_dvar_node(const Gen& g, nb::handle node);
// A sum (parentheses stripped) whose expression (parentheses stripped) is
// a comparison with one of the five comparison operators.
bool is_sum_of_comparisons(nb::handle n);

// ------------------------------------------------ comparison handler --

// The working values of one call of the comparison handler, as the earlier
// steps leave them.
struct Comparison {
    nb::object op;    // operator text
    nb::object left;  // left side as written
    nb::object right; // right side as written
    nb::object L;     // left side without its parentheses
    nb::object R;     // right side without its parentheses
    nb::handle prefix;
    nb::handle iterators;
};

// The text of one side of a row: a comparison or a logical expression
// standing as the whole side is used as a number, its reified binary;
// anything else is translated as it stands.
std::string side_text(const Gen& g, const Comparison& c, nb::handle side);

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
