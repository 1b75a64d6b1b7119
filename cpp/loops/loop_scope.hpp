// Checks of loop variables against the loop scope (`current_iterators`: the
// variables of the loops that enclose the text being written). The
// generated program runs at module level, where a loop variable keeps its
// last value after its loop, and a loop that rebinds the variable of an
// enclosing loop changes it for the rest of that loop's body: both would
// silently read the wrong value, so both are refused at generation. Used by
// the foralls, the sums and every place that writes a name as it stands.
#pragma once

#include "core/mipwright.hpp"

#include <string>
#include <vector>

namespace zemlo::mip {

// The text of a new loop variable `var` of one forall or sum, given the
// variables of the same header before it (`earlier`) and the loop scope.
// ValueError naming it when it is no identifier, when it repeats an
// earlier variable of the header, or when it is already the variable of an
// enclosing loop.
std::string checked_loop_variable(nb::handle var, const node::Names& earlier,
                                  nb::handle current_iterators);

// The identifiers under which the loop variables `vars` (texts of checked
// loop variables) are written, as loop_variable_name gives them.
std::vector<std::string> written_loop_variables(const Gen& g, const node::Names& vars);
// The same for a list of the checked loop variables themselves.
std::vector<std::string> written_loop_variables(const Gen& g, nb::handle vars);

// The same for every entry of an `iterators` list (mappings with an
// `iterator`), in order; returns their texts.
node::Names checked_loop_variables(nb::handle iterators, nb::handle current_iterators);

// Refuses `name`, read where `current_iterators` is the loop scope, when it
// is the variable of a loop of the model that does not enclose this place
// and no declaration or data entry has that name: ValueError naming it.
void refuse_stale_loop_variable(const Gen& g, nb::handle name, nb::handle current_iterators);

// Refuses `name`, written as it stands where `current_iterators` is the loop
// scope, when the program could only fail to read it: a loop variable of
// another place, as above, and a name that is no loop variable in scope, no
// declaration and no data entry, as an undeclared one (raise_undeclared).
void refuse_unknown_name(const Gen& g, nb::handle name, nb::handle current_iterators);

// ValueError "Undeclared variable or unhandled context: <name>", with a
// suggestion among the names in scope there: the loop variables, the
// decision variables, the data entries and the declared names.
[[noreturn]] void raise_undeclared(const Gen& g, nb::handle name, nb::handle current_iterators);

} // namespace zemlo::mip
