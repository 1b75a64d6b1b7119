// The cardinality forms of comparison constraints: a sum of comparisons
// bounded by a number, and a variable tied to a lower bound on such a
// count. Not written yet: every constraint is handed on to the next form.
#include "constraints/constraints.hpp"

namespace zemlo::mip {

bool write_cardinality_form(const Gen&, const Comparison&) {
    return false;
}

bool write_reified_cardinality_form(const Gen&, const Comparison&) {
    return false;
}

} // namespace zemlo::mip
