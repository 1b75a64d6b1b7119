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

#include "core/caches.hpp"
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
// handler table, below, while it holds for the instance.)
inline bool walks_to_builtin(const Gen& g, Method handler);

// Appends number_text(value).
void append_number(std::string& out, nb::handle value);

} // namespace expr

// The writers behind the expression handlers of the same names: each appends
// the text `impl::_expr_<kind>` returns.
namespace put {
using Writer = void (*)(const Gen& g, std::string& out, nb::handle expr_node,
                        nb::handle current_iterators, nb::handle symbolic);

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

// The expression handlers' methods, in the order of core/methods.def (the
// walk's handler table, core/dispatch.cpp, is in the same order).
#pragma push_macro("GEN_METHOD_AS")
#pragma push_macro("GEN_EXPR")
#undef GEN_METHOD_AS
#undef GEN_EXPR
#define GEN_METHOD_AS(name, cpp, R, P)
#define GEN_EXPR(kind) Method::_expr_##kind,
inline constexpr Method kExprMethods[] = {
#include "core/methods.def"
};
#pragma pop_macro("GEN_EXPR")
#pragma pop_macro("GEN_METHOD_AS")
inline constexpr size_t kExprCount = std::size(kExprMethods);

// Per method, its place in kExprMethods (-1 for any other method).
inline constexpr auto kExprPlace = [] {
    std::array<int, kMethodCount> place{};
    place.fill(-1);
    for (size_t i = 0; i < kExprCount; ++i)
        place[static_cast<size_t>(kExprMethods[i])] = static_cast<int>(i);
    return place;
}();

// The handlers in force for one instance: a built-in writer where the
// class's own handler is what attribute lookup finds, null where the kind is
// to be called by name. Kept by the rule of the instance answers
// (core/caches.hpp): the same instance, class and version tag, and its
// watched attribute dict unchanged. Where no answers may be kept for the
// instance (no watched dict of its own, the caches off), the table is not
// kept either: its writers are all null and each node asks
// builtin_in_force for its own kind.
struct WalkTable {
    caches::Instance at;   // what the writers were resolved for
    bool kept = false;     // the writers below are resolved
    bool traverse = false; // `_traverse_expression` is the class's own
    std::array<put::Writer, kExprCount> writers{};
};
extern WalkTable g_walk;

// walks_to_builtin where the table does not hold for the instance.
bool walks_to_builtin_resolving(const Gen& g, Method handler);

} // namespace detail

inline bool walks_to_builtin(const Gen& g, Method handler) {
    const detail::WalkTable& t = detail::g_walk;
    if (t.at.holds(g.self().ptr())) [[likely]] {
        const int i = detail::kExprPlace[static_cast<size_t>(handler)];
        return i >= 0 && t.traverse && t.writers[static_cast<size_t>(i)] != nullptr;
    }
    return detail::walks_to_builtin_resolving(g, handler);
}

} // namespace expr

} // namespace zemlo::mip
