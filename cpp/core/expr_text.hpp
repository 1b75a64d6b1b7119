// Expression text written into one buffer. Every expression handler is a
// writer of one signature that appends its text to the buffer of the whole
// expression instead of returning a string that its parent copies again.
// The writers are declared here and the string-returning methods bound to
// Python (impl::_expr_<kind>) are made around them in core/dispatch.cpp,
// both from the GEN_EXPR entries of core/methods.def: a new kind needs its
// entry there and its writer, nothing else. A handler that a subclass or an
// instance attribute replaces is still called by name, and its returned
// text appended.
#pragma once

#include "core/mipwright.hpp"

#include <array>

#include <string>

namespace zemlo::mip {

namespace expr {

// Appends what `_traverse_expression(node, current_iterators[, symbolic])`
// returns (a left-out `symbolic` is left out of a call by name, too).
void append_expression(const Gen& g, std::string& out, nb::handle node,
                       nb::handle current_iterators, nb::handle symbolic = nb::handle());

// The same for a node that is a plain dict whose `type` (`kind`, the object
// it holds) its parent has already read: the node is not read for it again.
void append_expression_of_kind(const Gen& g, std::string& out, nb::handle node, nb::handle kind,
                               nb::handle current_iterators, nb::handle symbolic);

// True when the walk hands a node of the kind of `handler` (an expression
// handler) straight to the class's own writer: neither the walk nor that
// handler is overridden. A parent that has read part of such a node may then
// call the handler's own parts with what it read. (Answered from the walk's
// handler table of the instance's state while it holds.)
inline bool walks_to_builtin(const Gen& g, Method handler);

// Appends number_text(value).
void append_number(std::string& out, nb::handle value);

} // namespace expr

// The writers behind the expression handlers of the same names: each appends
// the text `impl::_expr_<kind>` returns.
namespace put {
#pragma push_macro("GEN_METHOD_AS")
#pragma push_macro("GEN_EXPR")
#undef GEN_METHOD_AS
#undef GEN_EXPR
#define GEN_METHOD_AS(name, cpp, R, P)
#define GEN_EXPR(kind)                                                                             \
    void _expr_##kind(const Gen& g, std::string& out, nb::handle expr_node,                        \
                      nb::handle current_iterators, nb::handle symbolic);
#include "core/methods.def"
#pragma pop_macro("GEN_EXPR")
#pragma pop_macro("GEN_METHOD_AS")
} // namespace put

namespace expr {
namespace detail {

using ::zemlo::mip::kExprCount;
using ::zemlo::mip::kExprMethods;

// Per method, its place in kExprMethods (-1 for any other method).
inline constexpr auto kExprPlace = [] {
    std::array<int, kMethodCount> place{};
    place.fill(-1);
    for (size_t i = 0; i < kExprCount; ++i)
        place[static_cast<size_t>(kExprMethods[i])] = static_cast<int>(i);
    return place;
}();

// walks_to_builtin where the table does not hold for the instance.
bool walks_to_builtin_resolving(const Gen& g, Method handler);

} // namespace detail

inline bool walks_to_builtin(const Gen& g, Method handler) {
    const GenState& st = g.state();
    const WalkTable& t = st.walk;
    if (t.kept && st.answers_kept()) [[likely]] {
        const int i = detail::kExprPlace[static_cast<size_t>(handler)];
        return i >= 0 && t.traverse && t.writers[static_cast<size_t>(i)] != nullptr;
    }
    return detail::walks_to_builtin_resolving(g, handler);
}

} // namespace expr

} // namespace zemlo::mip
