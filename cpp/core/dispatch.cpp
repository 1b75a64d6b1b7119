#include "core/dispatch.hpp"

#include "core/node_kind.hpp"
#include "expressions/expr_text.hpp"

#include <array>
#include <string_view>

namespace zemlo::mip {

namespace {

template <typename Fn> struct Handler {
    std::string_view kind;
    Method method;
    Fn fn;
};

using ExprFn = std::string (*)(const Gen&, nb::handle, nb::handle, nb::handle);
using ConstraintFn = void (*)(const Gen&, nb::handle, nb::handle, nb::handle);
using DeclFn = void (*)(const Gen&, nb::handle);

#undef GEN_EXPR
#undef GEN_CONSTRAINT
#undef GEN_DECL
#define GEN_METHOD_AS(name, cpp, R, P)

#define GEN_CONSTRAINT(kind)
#define GEN_DECL(kind)
#define GEN_EXPR(kind) {#kind, Method::_expr_##kind, &impl::_expr_##kind},
constexpr Handler<ExprFn> kExpressionHandlers[] = {
#include "core/methods.def"
};
#undef GEN_EXPR
#define GEN_EXPR(kind)

#undef GEN_CONSTRAINT
#define GEN_CONSTRAINT(kind) {#kind, Method::_constraint_##kind, &impl::_constraint_##kind},
constexpr Handler<ConstraintFn> kConstraintHandlers[] = {
#include "core/methods.def"
};
#undef GEN_CONSTRAINT
#define GEN_CONSTRAINT(kind)

#undef GEN_DECL
#define GEN_DECL(kind) {#kind, Method::_decl_##kind, &impl::_decl_##kind},
constexpr Handler<DeclFn> kDeclarationHandlers[] = {
#include "core/methods.def"
};

#undef GEN_METHOD_AS
#undef GEN_EXPR
#undef GEN_CONSTRAINT
#undef GEN_DECL

// The built-in handler of `kind` when it is in force, else null.
template <typename Fn, size_t N>
Fn builtin_handler(const Gen& g, const Handler<Fn> (&table)[N], nb::handle kind) {
    if (!PyUnicode_CheckExact(kind.ptr()))
        return nullptr;
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(kind.ptr(), &size);
    if (!data) {
        // No UTF-8 form (a lone surrogate): no built-in kind is spelled so.
        PyErr_Clear();
        return nullptr;
    }
    std::string_view text(data, static_cast<size_t>(size));
    for (const Handler<Fn>& h : table)
        if (h.kind == text)
            return builtin_in_force(g, h.method) ? h.fn : nullptr;
    return nullptr;
}

// The kinds of the model tree: one of them standing where it has no handler
// (a `tuple_literal` as a value, a `constraint` as a declaration) is no
// misspelling, and gets no suggestion.
constexpr std::string_view kTreeKinds[] = {
    "number", "name", "indexed_name", "field_access", "binop", "uminus", "not", "and", "or",
    "conditional", "funcall", "minl", "maxl", "boolean_literal", "string_literal",
    "parenthesized_expression", "sum", "min_agg", "max_agg", "tuple_literal", "constraint",
    "forall_constraint", "implication_constraint", "dvar", "dvar_indexed", "dexpr",
    "dexpr_indexed", "tuple_type", "tuple_array", "tuple_array_external", "set_of_tuples",
    "set_of_tuples_external", "set_of_tuples_array_external", "typed_set", "typed_set_external",
    "set_declaration", "range_declaration_inline", "range_declaration_external",
    "parameter_inline", "parameter_inline_indexed", "parameter_external",
    "parameter_external_indexed", "parameter_external_explicit",
    "parameter_external_explicit_indexed", "range_index", "named_range_dimension",
    "named_set_dimension", "name_reference_index", "number_literal_index", "field_access_index",
    "range_specifier", "named_range", "named_set", "indexed_set"};

// The family's NotImplementedError for `kind`, with the nearest kind that
// has a handler on this generator (its class's or its own) as a suggestion
// when `kind` is no kind of the model tree.
[[noreturn]] void raise_unsupported_kind(const Gen& g, const char* family, std::string_view prefix,
                                         nb::handle kind) {
    std::string message =
        concat({family, " '", str_of(kind), "' is not supported by the Gurobi code generator."});
    if (PyUnicode_Check(kind.ptr()))
        for (std::string_view known : kTreeKinds)
            if (str_equals(kind, known))
                raise_not_implemented(message);
    nb::list kinds;
    nb::object names = nb::steal(PyObject_Dir(g.self().ptr()));
    if (!names.is_valid())
        raise_current();
    for (nb::handle n : names) {
        if (!PyUnicode_Check(n.ptr()))
            continue;
        std::string_view text = utf8(n);
        if (text.size() > prefix.size() && text.substr(0, prefix.size()) == prefix)
            kinds.append(make_str(text.substr(prefix.size())));
    }
    raise_not_implemented(with_suggestion(std::move(message), kind, kinds));
}

// getattr(self, prefix + str(kind)), or raise the family's error when the
// generator has no such handler (or it is None).
nb::object named_handler(const Gen& g, std::string_view prefix, const char* family,
                         nb::handle kind) {
    std::string kind_text = str_of(kind);
    // Looked up by a str object: the kind's text may hold any character.
    nb::str name = make_str(concat({prefix, kind_text}));
    PyObject* found = nullptr;
    if (PyObject_GetOptionalAttr(g.self().ptr(), name.ptr(), &found) < 0)
        raise_current();
    nb::object handler = nb::steal(found);
    if (!handler.is_valid() || handler.is_none())
        raise_unsupported_kind(g, family, prefix, kind);
    return handler;
}

// handler(args...) for a handler found by name.
template <typename... A> nb::object call_named(const nb::object& handler, A... args) {
    PyObject* out = PyObject_CallFunctionObjArgs(handler.ptr(), args.ptr()..., nullptr);
    if (!out)
        raise_current();
    return nb::steal(out);
}

// The writer that appends a built-in expression handler's text, where one
// exists.
put::Writer writer_of(Method m) {
    switch (m) {
    case Method::_expr_number:
        return &put::_expr_number;
    case Method::_expr_binop:
        return &put::_expr_binop;
    case Method::_expr_uminus:
        return &put::_expr_uminus;
    case Method::_expr_parenthesized_expression:
        return &put::_expr_parenthesized_expression;
    case Method::_expr_indexed_name:
        return &put::_expr_indexed_name;
    default:
        return nullptr;
    }
}

constexpr int kNoHandler = -1;
constexpr int kUnknown = -2;

// The place in kExpressionHandlers of each kind kind_of reads (kNoHandler
// when the kind has none); kinds kind_of does not tell apart are kUnknown.
int expression_handler_index(nb::handle kind) {
    static const auto by_kind = [] {
        std::array<int, static_cast<size_t>(Kind::unread) + 1> table{};
        table.fill(kUnknown);
        constexpr std::string_view texts[] = {
#define ZEMLO_KIND_TEXT(k, text) text,
            ZEMLO_NODE_KINDS(ZEMLO_KIND_TEXT)
#undef ZEMLO_KIND_TEXT
        };
        for (size_t k = 0; k < std::size(texts); ++k) {
            table[k] = kNoHandler;
            for (size_t i = 0; i < std::size(kExpressionHandlers); ++i)
                if (kExpressionHandlers[i].kind == texts[k])
                    table[k] = static_cast<int>(i);
        }
        return table;
    }();
    return by_kind[static_cast<size_t>(kind_of(kind))];
}

} // namespace

void dispatch_expression_into(const Gen& g, std::string& out, nb::handle kind, nb::handle expr_node,
                              nb::handle current_iterators, nb::handle symbolic) {
    const int i = expression_handler_index(kind);
    if (i >= 0) {
        const Handler<ExprFn>& h = kExpressionHandlers[i];
        if (builtin_in_force(g, h.method)) {
            if (put::Writer w = writer_of(h.method))
                w(g, out, expr_node, current_iterators, symbolic);
            else
                out += h.fn(g, expr_node, current_iterators, symbolic);
            return;
        }
    } else if (i == kUnknown) {
        if (ExprFn fn = builtin_handler(g, kExpressionHandlers, kind)) {
            out += fn(g, expr_node, current_iterators, symbolic);
            return;
        }
    }
    out += str_of(call_named(named_handler(g, "_expr_", "Expression type", kind), expr_node, current_iterators,
                                                                      symbolic));
}

std::string dispatch_expression(const Gen& g, nb::handle kind, nb::handle expr_node,
                                nb::handle current_iterators, nb::handle symbolic) {
    if (ExprFn fn = builtin_handler(g, kExpressionHandlers, kind))
        return fn(g, expr_node, current_iterators, symbolic);
    return str_of(call_named(named_handler(g, "_expr_", "Expression type", kind), expr_node, current_iterators,
                                                                      symbolic));
}

nb::object dispatch_expression_relay(const Gen& g, nb::handle kind, nb::handle expr_node,
                                     nb::handle current_iterators, nb::handle symbolic) {
    if (ExprFn fn = builtin_handler(g, kExpressionHandlers, kind))
        return make_str(fn(g, expr_node, current_iterators, symbolic));
    return call_named(named_handler(g, "_expr_", "Expression type", kind), expr_node, current_iterators,
                                                               symbolic);
}

void dispatch_constraint(const Gen& g, nb::handle kind, nb::handle constraint_node,
                         nb::handle constr_name_prefix, nb::handle current_iterators) {
    if (ConstraintFn fn = builtin_handler(g, kConstraintHandlers, kind))
        return fn(g, constraint_node, constr_name_prefix, current_iterators);
    call_named(named_handler(g, "_constraint_", "Constraint type", kind), constraint_node, constr_name_prefix,
                                                              current_iterators);
}

void dispatch_declaration(const Gen& g, nb::handle kind, nb::handle decl) {
    if (DeclFn fn = builtin_handler(g, kDeclarationHandlers, kind))
        return fn(g, decl);
    call_named(named_handler(g, "_decl_", "Declaration type", kind), decl);
}

} // namespace zemlo::mip
