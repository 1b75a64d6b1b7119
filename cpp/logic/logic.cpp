// Implications and interval bounds.
#include "logic/logic.hpp"

namespace zemlo::mip {

void add_logic_methods(MethodTable& t) {
    add_bound_methods(t);
}

} // namespace zemlo::mip
