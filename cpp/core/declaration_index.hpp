// Looking declarations up by name. While `generate_code` runs, an index of
// the model's declarations by name is built once and every lookup reads it;
// outside a run (a method called on its own) the declarations are scanned.
// Either way the answer is the first declaration, in model order, whose
// `name` equals the name (and whose `type` is one of the kinds asked for).
#pragma once

#include "core/caches.hpp"
#include "core/methods.hpp"

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zemlo::mip {

// A list of declaration kinds, given inline ({"dvar", "dvar_indexed"}) or
// as one of the lists below.
class Kinds {
  public:
    // A braced list lives to the end of the call it is written in, which is
    // as long as a Kinds is kept.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winit-list-lifetime"
    Kinds(std::initializer_list<std::string_view> kinds)
        : begin_(kinds.begin()), end_(kinds.end()) {}
#pragma GCC diagnostic pop
    template <size_t N>
    Kinds(const std::string_view (&kinds)[N]) : begin_(kinds), end_(kinds + N) {}
    const std::string_view* begin() const { return begin_; }
    const std::string_view* end() const { return end_; }
    bool has(nb::handle kind) const;

  private:
    const std::string_view* begin_;
    const std::string_view* end_;
};

// The declaration kinds that a loop or an array dimension can name as a set.
inline constexpr std::string_view kSetKinds[] = {"set_of_tuples", "set_of_tuples_external",
                                                 "set_declaration", "typed_set",
                                                 "typed_set_external"};

// The same and the ranges: what a loop over a named range may name.
inline constexpr std::string_view kRangeAndSetKinds[] = {
    "set_of_tuples",      "set_of_tuples_external",   "set_declaration",
    "typed_set",          "typed_set_external",       "range_declaration_inline",
    "range_declaration_external"};

// The declaration kinds whose names hold decision variables: the variables
// themselves and the decision expressions written over them.
inline constexpr std::string_view kDecisionKinds[] = {"dvar", "dvar_indexed", "dexpr",
                                                      "dexpr_indexed"};
inline constexpr std::string_view kDexprKinds[] = {"dexpr", "dexpr_indexed"};

// True when `decl` is a mapping whose `type` is one of kDexprKinds.
bool is_dexpr_declaration(nb::handle decl);

// The first declaration named `name` (of any kind, or of one of `kinds`), or
// None. Goes through `_find_declaration_by_name`, so an override wins.
nb::object find_declaration(const Gen& g, nb::handle name);
nb::object find_declaration(const Gen& g, nb::handle name, Kinds kinds);

// True when the first declaration named `name` has one of `kinds`.
bool declared_as(const Gen& g, nb::handle name, Kinds kinds);

// The names of the model's declarations of one of `kinds` (read from the
// model tree as it stands), for the suggestion of an error message.
nb::list declared_names(const Gen& g, Kinds kinds);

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
