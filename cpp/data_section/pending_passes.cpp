// Passes of the data section over parameter data that are not built yet:
// the shape check of list data against the declared dimensions (with the
// rewrite of flat key/value lists), the check of scalar values under keyed
// one-dimensional data, the tables made from nested lists and from mapping
// data, and the rows of parameters indexed by a set and a range. Until they
// are, each does nothing: the data stays as given, nothing is written, and
// such parameters are left to the declarations, which write their data as
// it stands.
#include "data_section/data_section.hpp"

namespace zemlo::mip::data {

void shape_pass(DataRun&) {}

void scalar_value_check(DataRun&) {}

void nested_list_pass(DataRun&) {}

void mapping_pass(DataRun&) {}

bool set_by_range_branches(DataRun&, nb::handle, nb::handle) {
    return false;
}

} // namespace zemlo::mip::data
