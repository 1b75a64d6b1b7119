// The generator's methods, expanded from the one list in core/methods.def:
//
//   Method::name        an id per method, in class-body order
//   impl::name(g, ...)  the C++ function behind a method built here
//   call::name(g, ...)  how one method calls another: straight to impl::name
//                       while the class's own version is in force for the
//                       instance, else through Python attribute lookup, so a
//                       subclass's or an instance attribute's version wins
//
// A misspelled method name is a compile error, and a method's name, its
// parameters and its place in the class body are written once.
#pragma once

#include "core/gen.hpp"

#include <array>
#include <cstdint>
#include <string>

namespace zemlo::mip {

// What a method returns, as C++ sees it.
namespace result {
using Text = std::string;
using Object = nb::object;
using Truth = bool;
using None = void;
} // namespace result

// The default values of optional parameters.
namespace method_defaults {
inline nb::object none() {
    return nb::none();
}
inline nb::object false_() {
    return nb::bool_(false);
}
inline nb::object empty_str() {
    return nb::str("");
}
inline nb::object empty_tuple() {
    return nb::tuple();
}
} // namespace method_defaults

// ------------------------------------------------- list expansion helpers --

// GEN_EACH(PASS, params) writes GEN_PASS_REQ(name, default) or
// GEN_PASS_OPT(name, default) for each entry of a parameter sequence
// (REQ, name, _)(OPT, name, default)...; the A/B pair walks the sequence.
#define GEN_EACH(pass, P) GEN_##pass##_A P(END, _, _)
#define GEN_NEXT_REQ(next) next
#define GEN_NEXT_OPT(next) next
#define GEN_NEXT_END(next)
// C++ parameters: ", nb::handle name"
#define GEN_SIG_A(k, n, d) GEN_SIG_##k(n, d) GEN_NEXT_##k(GEN_SIG_B)
#define GEN_SIG_B(k, n, d) GEN_SIG_##k(n, d) GEN_NEXT_##k(GEN_SIG_A)
#define GEN_SIG_REQ(n, d) , nb::handle n
#define GEN_SIG_OPT(n, d) , nb::handle n
#define GEN_SIG_END(n, d)
// C++ parameters of a call wrapper: an optional one may be left out
#define GEN_SIGD_A(k, n, d) GEN_SIGD_##k(n, d) GEN_NEXT_##k(GEN_SIGD_B)
#define GEN_SIGD_B(k, n, d) GEN_SIGD_##k(n, d) GEN_NEXT_##k(GEN_SIGD_A)
#define GEN_SIGD_REQ(n, d) , nb::handle n
#define GEN_SIGD_OPT(n, d) , nb::handle n = nb::handle()
#define GEN_SIGD_END(n, d)
// Arguments handed on: ", name"
#define GEN_FWD_A(k, n, d) GEN_FWD_##k(n, d) GEN_NEXT_##k(GEN_FWD_B)
#define GEN_FWD_B(k, n, d) GEN_FWD_##k(n, d) GEN_NEXT_##k(GEN_FWD_A)
#define GEN_FWD_REQ(n, d) , n
#define GEN_FWD_OPT(n, d) , n
#define GEN_FWD_END(n, d)
// Python parameter declarations: ", nb::arg("name").none()" (= default)
#define GEN_ARG_A(k, n, d) GEN_ARG_##k(n, d) GEN_NEXT_##k(GEN_ARG_B)
#define GEN_ARG_B(k, n, d) GEN_ARG_##k(n, d) GEN_NEXT_##k(GEN_ARG_A)
#define GEN_ARG_REQ(n, d) , nb::arg(#n).none()
#define GEN_ARG_OPT(n, d) , nb::arg(#n).none() = ::zemlo::mip::method_defaults::d()
#define GEN_ARG_END(n, d)
// Filling in a default for a left-out optional argument
#define GEN_FILL_A(k, n, d) GEN_FILL_##k(n, d) GEN_NEXT_##k(GEN_FILL_B)
#define GEN_FILL_B(k, n, d) GEN_FILL_##k(n, d) GEN_NEXT_##k(GEN_FILL_A)
#define GEN_FILL_REQ(n, d)
// (n is always a parameter's name.)
// NOLINTBEGIN(bugprone-macro-parentheses)
#define GEN_FILL_OPT(n, d)                                                                         \
    nb::object n##_default;                                                                        \
    if (!n.is_valid()) {                                                                           \
        n##_default = ::zemlo::mip::method_defaults::d();                                          \
        n = n##_default;                                                                           \
    }
// NOLINTEND(bugprone-macro-parentheses)
#define GEN_FILL_END(n, d)
// Packing for a call through Python
#define GEN_PACK_A(k, n, d) GEN_PACK_##k(n, d) GEN_NEXT_##k(GEN_PACK_B)
#define GEN_PACK_B(k, n, d) GEN_PACK_##k(n, d) GEN_NEXT_##k(GEN_PACK_A)
#define GEN_PACK_REQ(n, d) args.pos(n);
#define GEN_PACK_OPT(n, d) args.kw(#n, n);
#define GEN_PACK_END(n, d)

// The node-kind handler forms default to plain methods.
#define GEN_EXPR_PARAMS_SEQ (REQ, expr_node, _)(REQ, current_iterators, _)(REQ, symbolic, _)
#define GEN_CONSTRAINT_PARAMS_SEQ                                                                  \
    (REQ, constraint_node, _)(REQ, constr_name_prefix, _)(REQ, current_iterators, _)
#define GEN_METHOD(name, R, P) GEN_METHOD_AS(name, name, R, P)
#define GEN_EXPR(kind) GEN_METHOD(_expr_##kind, Text, GEN_EXPR_PARAMS_SEQ)
#define GEN_CONSTRAINT(kind) GEN_METHOD(_constraint_##kind, None, GEN_CONSTRAINT_PARAMS_SEQ)
#define GEN_DECL(kind) GEN_METHOD(_decl_##kind, None, (REQ, decl, _))

// ------------------------------------------------------------ expansions --

enum class Method : int {
#define GEN_METHOD_AS(name, cpp, R, P) cpp,
#include "core/methods.def"
#undef GEN_METHOD_AS
    count_
};
constexpr int kMethodCount = static_cast<int>(Method::count_);

namespace impl {
#define GEN_METHOD_AS(name, cpp, R, P) result::R cpp(const Gen& g GEN_EACH(SIG, P));
#include "core/methods.def"
#undef GEN_METHOD_AS
} // namespace impl

// Optional parameters may be left out: the default of whichever version
// of the method runs then applies.
namespace call {
#define GEN_METHOD_AS(name, cpp, R, P) result::R cpp(const Gen& g GEN_EACH(SIGD, P));
#include "core/methods.def"
#undef GEN_METHOD_AS
} // namespace call

// The expression handlers' methods, in the order of core/methods.def (the
// walk's handler table is in the same order).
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

// The writers behind the expression handlers (core/expr_text.hpp): each
// appends the text its handler returns to the buffer of the whole
// expression.
namespace put {
using Writer = void (*)(const Gen& g, std::string& out, nb::handle expr_node,
                        nb::handle current_iterators, nb::handle symbolic);
} // namespace put

// The method's name as Python sees it (an interned str).
nb::handle method_name(Method m);

// True when the class's own C++ version of `m` is what attribute lookup on
// the instance finds (defined in core/gen_state.hpp, whose answers it keeps).
inline bool builtin_in_force(const Gen& g, Method m);
namespace detail {
bool builtin_in_force_asked(const Gen& g, Method m);
} // namespace detail

// The class's own version of `m` as installed (null when not built).
nb::handle builtin_function(Method m);

// Puts the methods on the class in class-body order (module init).
void install_methods(nb::handle cls);

} // namespace zemlo::mip

#include "core/gen_state.hpp"
