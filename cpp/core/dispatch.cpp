#include "core/dispatch.hpp"

#include "core/expr_text.hpp"
#include "core/node.hpp"
#include "core/node_kind.hpp"

#include <array>
#include <string_view>

namespace zemlo::mip {

namespace {

template <typename Fn> struct Handler {
    std::string_view kind;
    Method method;
    Fn fn;
};

using ExprFn = put::Writer;
using ConstraintFn = void (*)(const Gen&, nb::handle, nb::handle, nb::handle);
using DeclFn = void (*)(const Gen&, nb::handle);

#undef GEN_EXPR
#undef GEN_CONSTRAINT
#undef GEN_DECL
#define GEN_METHOD_AS(name, cpp, R, P)

#define GEN_CONSTRAINT(kind)
#define GEN_DECL(kind)
#define GEN_EXPR(kind) {#kind, Method::_expr_##kind, &put::_expr_##kind},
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

// Every handler's kind is one of the node-kind list (core/node_kinds.def),
// which the user's guide documents: checked when compiling.
template <typename Fn, size_t N> constexpr bool kinds_listed(const Handler<Fn> (&table)[N]) {
    for (const Handler<Fn>& h : table)
        if (!listed_kind(h.kind))
            return false;
    return true;
}
static_assert(kinds_listed(kExpressionHandlers),
              "an expression handler's kind is missing from core/node_kinds.def");
static_assert(kinds_listed(kConstraintHandlers),
              "a constraint handler's kind is missing from core/node_kinds.def");
static_assert(kinds_listed(kDeclarationHandlers),
              "a declaration handler's kind is missing from core/node_kinds.def");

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

// The kinds of the model tree (core/node_kinds.def): one of them standing
// where it has no handler (a `tuple_literal` as a value, a `constraint` as a
// declaration) is no misspelling, and gets no suggestion.
constexpr std::string_view kTreeKinds[] = {
#define ZEMLO_TREE_KIND(k, text) text,
    ZEMLO_NODE_KINDS(ZEMLO_TREE_KIND)
#undef ZEMLO_TREE_KIND
};

// The family's NotImplementedError for `kind`, with the nearest kind that
// has a handler on this generator (its class's or its own) as a suggestion
// when `kind` is no kind of the model tree.
[[noreturn]] void raise_unsupported_kind(const Gen& g, const char* family, std::string_view prefix,
                                         nb::handle kind) {
    std::string message =
        concat({family, " '", text_of(kind), "' is not supported by the Gurobi code generator."});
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
    // A kind that is no str names a handler by its str text, read within
    // the bound of a quote: no method is named by a text longer than that
    // (a list that holds the same lists many times over has an str of
    // billions of items).
    std::string kind_text = PyUnicode_Check(kind.ptr()) ? str_of(kind) : text_of(kind);
    if (!PyUnicode_Check(kind.ptr()) && kind_text.size() > kQuoteBudget)
        raise_unsupported_kind(g, family, prefix, kind);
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

// ------------------------------------------------------ expression walk --

constexpr size_t kExprKinds = std::size(kExpressionHandlers);

// What the walk takes for a node kind: the place of its handler in
// kExpressionHandlers, kNoHandler for a plain str naming no expression
// handler, kGeneral for anything read the general way (no str, a str
// subclass, text with other than ASCII characters).
constexpr int kNoHandler = -1;
constexpr int kGeneral = -2;

int kind_by_text(PyObject* s) {
    if (!PyUnicode_CheckExact(s) || !PyUnicode_IS_COMPACT_ASCII(s))
        return kGeneral;
    const std::string_view text(static_cast<const char*>(PyUnicode_DATA(s)),
                                static_cast<size_t>(PyUnicode_GET_LENGTH(s)));
    for (size_t i = 0; i < kExprKinds; ++i)
        if (kExpressionHandlers[i].kind == text)
            return static_cast<int>(i);
    return kNoHandler;
}

// The handler place of a kind object. The interned kind strings (the ones a
// model written in Python source holds) and every str seen lately are
// recognised by identity.
caches::StrSlots<int, 128> g_kind_slots;

// The handler places of the interned kind strs, by address.
const InternedTable<int>* g_interned_kinds = nullptr;

[[gnu::noinline]] const InternedTable<int>& make_interned_kinds() {
    static const InternedTable<int> table([](size_t k) { return kExpressionHandlers[k].kind; },
                                          kExprKinds, [](size_t k) { return static_cast<int>(k); });
    g_interned_kinds = &table;
    return table;
}

[[gnu::always_inline]] inline int expression_kind_index(PyObject* s) {
    const InternedTable<int>& interned =
        g_interned_kinds ? *g_interned_kinds : make_interned_kinds();
    if (const int* index = interned.find(s)) [[likely]]
        return *index;
    if (const int* kept = g_kind_slots.find(s)) [[likely]]
        return *kept;
    const int index = kind_by_text(s);
    if (index != kGeneral)
        g_kind_slots.keep(s, index);
    return index;
}

// The walk's handler table (core/gen_state.hpp), in the order of
// kExpressionHandlers.
static_assert(kExprCount == kExprKinds);
static_assert([] {
    for (size_t i = 0; i < kExprKinds; ++i)
        if (kExprMethods[i] != kExpressionHandlers[i].method)
            return false;
    return true;
}());

[[gnu::noinline]] const WalkTable& resolve_table(const Gen& g) {
    GenState& st = g.state();
    WalkTable& t = st.walk;
    t.kept = false;
    t.writers.fill(nullptr);
    st.renew_if_stale();
    t.traverse = builtin_in_force(g, Method::_traverse_expression);
    if (!st.answers_kept())
        return t;
    const uint64_t before = st.stamp();
    for (size_t i = 0; i < kExprKinds; ++i)
        t.writers[i] = builtin_in_force(g, kExpressionHandlers[i].method)
                           ? kExpressionHandlers[i].fn
                           : nullptr;
    // Kept only when nothing was written while it was resolved.
    if (st.stamp() != before || !st.answers_kept()) {
        t.writers.fill(nullptr);
        return t;
    }
    t.kept = true;
    return t;
}

[[gnu::always_inline]] inline const WalkTable& expr_table(const Gen& g) {
    const GenState& st = g.state();
    if (st.walk.kept && st.answers_kept()) [[likely]]
        return st.walk;
    return resolve_table(g);
}

// The handler of `kind` called by name, its text appended.
void append_named(const Gen& g, std::string& out, nb::handle kind, nb::handle expr_node,
                  nb::handle current_iterators, nb::handle symbolic) {
    out += str_of(call_named(named_handler(g, "_expr_", "Expression type", kind), expr_node,
                             current_iterators, symbolic));
}

// Appends the text of the handler of `kind` for `expr_node`.
[[gnu::always_inline]] inline void write_node(const Gen& g, const WalkTable& t, std::string& out,
                                              nb::handle kind, nb::handle expr_node,
                                              nb::handle current_iterators, nb::handle symbolic) {
    const int i = expression_kind_index(kind.ptr());
    if (i >= 0) [[likely]] {
        if (put::Writer w = t.writers[static_cast<size_t>(i)]) [[likely]] {
            w(g, out, expr_node, current_iterators, symbolic);
            return;
        }
        const Handler<ExprFn>& h = kExpressionHandlers[i];
        if (!t.kept && builtin_in_force(g, h.method)) {
            h.fn(g, out, expr_node, current_iterators, symbolic);
            return;
        }
    } else if (i == kGeneral) {
        if (ExprFn fn = builtin_handler(g, kExpressionHandlers, kind)) {
            fn(g, out, expr_node, current_iterators, symbolic);
            return;
        }
    }
    append_named(g, out, kind, expr_node, current_iterators, symbolic);
}

// expr_node['type'], or TypeError naming an expression node for a value that
// is no mapping.
[[gnu::always_inline]] inline nb::object expression_kind(nb::handle expr_node) {
    if (PyDict_CheckExact(expr_node.ptr())) [[likely]]
        return node::req(expr_node, fixed_key<"type">());
    return node::req_kind(expr_node, "an expression node");
}

nb::handle no() {
    return Py_False;
}

} // namespace

bool expr::detail::walks_to_builtin_resolving(const Gen& g, Method handler) {
    const int i = expr::detail::kExprPlace[static_cast<size_t>(handler)];
    const WalkTable& t = expr_table(g);
    if (i < 0 || !t.traverse)
        return false;
    return t.kept ? t.writers[static_cast<size_t>(i)] != nullptr : builtin_in_force(g, handler);
}

void expr::append_expression(const Gen& g, std::string& out, nb::handle expr_node,
                             nb::handle current_iterators, nb::handle symbolic) {
    const WalkTable& t = expr_table(g);
    if (!t.traverse) [[unlikely]] {
        out += call::_traverse_expression(g, expr_node, current_iterators, symbolic);
        return;
    }
    RecursionGuard guard(" in expression translation");
    nb::object kind = expression_kind(expr_node);
    write_node(g, t, out, kind, expr_node, current_iterators,
               symbolic.is_valid() ? symbolic : no());
}

void expr::append_expression_of_kind(const Gen& g, std::string& out, nb::handle expr_node,
                                     nb::handle kind, nb::handle current_iterators,
                                     nb::handle symbolic) {
    const WalkTable& t = expr_table(g);
    if (!t.traverse) [[unlikely]] {
        out += call::_traverse_expression(g, expr_node, current_iterators, symbolic);
        return;
    }
    RecursionGuard guard(" in expression translation");
    write_node(g, t, out, kind, expr_node, current_iterators, symbolic);
}

std::string impl::_traverse_expression(const Gen& g, nb::handle expr_node,
                                       nb::handle current_iterators, nb::handle symbolic) {
    RecursionGuard guard(" in expression translation");
    nb::object kind = expression_kind(expr_node);
    std::string out;
    out.reserve(128); // the text of a whole side, mostly: grown once, if at all
    write_node(g, expr_table(g), out, kind, expr_node, current_iterators, symbolic);
    return out;
}

// The methods bound to Python: each returns the text its writer appends.
#define GEN_METHOD_AS(name, cpp, R, P)
#define GEN_CONSTRAINT(kind)
#define GEN_DECL(kind)
#define GEN_EXPR(kind)                                                                             \
    std::string impl::_expr_##kind(const Gen& g, nb::handle expr_node,                             \
                                   nb::handle current_iterators, nb::handle symbolic) {            \
        std::string out;                                                                           \
        put::_expr_##kind(g, out, expr_node, current_iterators, symbolic);                         \
        return out;                                                                                \
    }
#include "core/methods.def"
#undef GEN_METHOD_AS
#undef GEN_EXPR
#undef GEN_CONSTRAINT
#undef GEN_DECL

nb::object dispatch_expression_relay(const Gen& g, nb::handle kind, nb::handle expr_node,
                                     nb::handle current_iterators, nb::handle symbolic) {
    if (ExprFn fn = builtin_handler(g, kExpressionHandlers, kind)) {
        std::string out;
        fn(g, out, expr_node, current_iterators, symbolic);
        return make_str(out);
    }
    return call_named(named_handler(g, "_expr_", "Expression type", kind), expr_node,
                      current_iterators, symbolic);
}

void dispatch_constraint(const Gen& g, nb::handle kind, nb::handle constraint_node,
                         nb::handle constr_name_prefix, nb::handle current_iterators) {
    if (ConstraintFn fn = builtin_handler(g, kConstraintHandlers, kind))
        return fn(g, constraint_node, constr_name_prefix, current_iterators);
    call_named(named_handler(g, "_constraint_", "Constraint type", kind), constraint_node,
               constr_name_prefix, current_iterators);
}

void dispatch_declaration(const Gen& g, nb::handle kind, nb::handle decl) {
    if (DeclFn fn = builtin_handler(g, kDeclarationHandlers, kind))
        return fn(g, decl);
    call_named(named_handler(g, "_decl_", "Declaration type", kind), decl);
}

} // namespace zemlo::mip
