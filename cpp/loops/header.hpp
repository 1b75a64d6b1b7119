// Loop headers and iterator lists. One writer makes the header line of
// every loop the generated program holds (forall blocks, the loops of
// auxiliaries, decision-expression arrays) and the clauses of every
// generator expression (sums, counts in filters); one reader walks an
// `iterators` list, checking each variable as it reads it.
#pragma once

#include "core/mipwright.hpp"
#include "loops/loop_scope.hpp"

#include <optional>
#include <string>
#include <vector>

namespace zemlo::mip::loops {

// The filter of each position of a loop (none where it has none); a filter
// reads the variables up to its position.
using Filters = std::vector<std::optional<std::string>>;

// Appends "for a in A if F for b in B ...": one clause per position that
// has both a variable and a domain, each followed by its filter if any.
void append_clauses(std::string& out, const std::vector<std::string>& vars,
                    const std::vector<std::string>& ranges, const Filters& filters = {});

// The header line of a loop over `vars` (at least one) in `ranges`. One
// variable: "for v in R:". Several over independent domains: a header over
// itertools.product (and the import line it needs is written first).
// Several where a domain names an earlier variable: a header over a nested
// generator, "for a, b in ((a, b) for a in A for b in B):", which alone
// holds the filters; `nested` says so.
struct Header {
    std::string line;
    bool nested = false;
};
Header header_line(const Gen& g, const std::vector<std::string>& vars,
                   const std::vector<std::string>& ranges, const Filters& filters = {});

// Reads an `iterators` list in one pass. For each entry, in order: its
// `iterator` and `range` (KeyError for a missing one), then `seen(entry)`,
// then the variable checked as a new loop variable (not repeated in the
// list, not a variable of `enclosing`), then `domain(var, range, earlier)`
// with the checked texts of the variables before it. Returns the checked
// texts of all the variables.
template <class Seen, class Domain>
node::Names read_iterators(nb::handle iterators, nb::handle enclosing, Seen&& seen,
                           Domain&& domain) {
    node::Names names;
    // (A plain list is read by position, as its own iterator reads it.)
    for_each_item(iterators, [&](nb::handle it) {
        nb::object entry = nb::borrow(it);
        nb::object var = node::req(entry, "iterator");
        nb::object rng = node::req(entry, "range");
        seen(entry);
        std::string name = checked_loop_variable(var, names, enclosing);
        domain(var, rng, static_cast<const node::Names&>(names));
        names.push_back(std::move(name));
    });
    return names;
}

// The loops of one forall as `_extract_forall_loops` finds them: the
// variables as given and their domain texts (as str), and the same as C++
// texts for the header.
struct ForallLoops {
    nb::list vars;
    nb::list ranges;
    node::Names names;
    std::vector<std::string> texts;
};
ForallLoops forall_loops(const Gen& g, nb::handle iterators, nb::handle current_iterators);

// The header of a forall over the checked variable texts `vars` and the
// domain texts `ranges`, as `_construct_loop_header` writes it.
std::string forall_header(const Gen& g, const node::Names& vars,
                          const std::vector<std::string>& ranges);

} // namespace zemlo::mip::loops

namespace zemlo::mip {

// The loop domain of an `indexed_set` range node (an element of an array
// of sets), for foralls and sums alike.
std::string indexed_set_range(const Gen& g, nb::handle rng, nb::handle scope);

// ValueError for a range node of a kind that loops do not take
// ("Unsupported range type for <loop>: <kind>"), with the nearest kind.
[[noreturn]] void raise_unsupported_range(nb::handle kind, const char* loop);

} // namespace zemlo::mip
