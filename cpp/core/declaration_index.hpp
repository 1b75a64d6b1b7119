// Looking declarations up by name. While `generate_code` runs, an index of
// the model's declarations by name is built once and every lookup reads it;
// outside a run (a method called on its own) the declarations are scanned.
// Either way the answer is the first declaration, in model order, whose
// `name` equals the name (and whose `type` is one of the kinds asked for).
#pragma once

#include "core/caches.hpp"
#include "core/methods.hpp"
#include "core/node_kind.hpp"

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zemlo::mip {

// True when `decl` is a mapping whose `type` is one of kDexprKinds.
bool is_dexpr_declaration(nb::handle decl);

// The first declaration named `name` (of any kind, or of one of `kinds`), or
// None. Goes through `_find_declaration_by_name`, so an override wins.
nb::object find_declaration(const Gen& g, nb::handle name);
nb::object find_declaration(const Gen& g, nb::handle name, KindSet kinds);

// True when the first declaration named `name` has one of `kinds`.
bool declared_as(const Gen& g, nb::handle name, KindSet kinds);

// The names of the model's declarations of one of `kinds` (read from the
// model tree as it stands), for the suggestion of an error message.
nb::list declared_names(const Gen& g, KindSet kinds);

// ValueError "Range or set '<name>' not found in declarations." (raised while
// `context`, when given, is handled) and "Set '<name>' not found in
// declarations.", each with the nearest declared name as a suggestion.
[[noreturn]] void raise_no_range_or_set(const Gen& g, nb::handle name,
                                        nb::handle context = nb::handle());
[[noreturn]] void raise_no_set(const Gen& g, nb::handle name);

// A range that only the data gives: no declaration of the model bears
// `name`, and the data holds {"type": "range_data", "start": a, "end": b}
// under it. Its bounds as Python ints: an int, an integral float or an
// integral numeral is that integer; any other bound is refused with a
// SemanticError naming the range.
struct DataRange {
    nb::object start, end;
};
std::optional<DataRange> data_only_range(const Gen& g, nb::handle name);

// True when `name` is the variable of some loop of the model: the
// `iterator` of an entry of an `iterators` list anywhere in the model tree
// (foralls, sums, counting sums, index names of bounds). During a run the
// names are gathered once.
bool is_model_loop_variable(const Gen& g, nb::handle name);

// True while a run's index answers the class's own declaration lookup: the
// declaration found for a plain ASCII str name is then the same at every
// lookup while the run's caches hold.
bool declarations_indexed(const Gen& g);

} // namespace zemlo::mip
