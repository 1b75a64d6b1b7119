// Forall blocks: loop headers, loop domains, bodies, label templates and
// index filters.
#include "core/mipwright.hpp"

namespace zemlo::mip {

void add_forall_methods(MethodTable&) {}

} // namespace zemlo::mip
