// Reading model-tree nodes: a required key, an optional key, the node's kind,
// the parenthesis unwrap, the comparison test and the "mentions one of these
// names" walk. Every reader of the tree goes through these, so a node is read
// the same way everywhere (a missing required key is the interpreter's own
// KeyError; a missing optional key gives the default).
#pragma once

#include "core/pyutil.hpp"

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace zemlo::mip::node {

// n[k]
inline nb::object req(nb::handle n, Key k) {
    return item(n, k);
}
// n['type'] of a node whose family the reader knows: TypeError "Expected
// <family> (a mapping with a 'type' key), got ..." for a value that is no
// mapping (a bare name, a number), the interpreter's KeyError for a mapping
// without the key.
nb::object req_kind(nb::handle n, const char* family);
// n.get(k, dflt)
inline nb::object opt(nb::handle n, Key k, nb::handle dflt = nb::none()) {
    return get(n, k, dflt);
}
// k in n
bool has(nb::handle n, Key k);
// `key in container` through the interpreter.
bool contains(nb::handle container, nb::handle key);
// len(seq) through the interpreter.
Py_ssize_t length(nb::handle seq);

// A mapping whose `type` (read with get) is the str `kind`.
bool is(nb::handle n, std::string_view kind);
// The same for any of `kinds`.
bool is_any(nb::handle n, std::initializer_list<std::string_view> kinds);
// The node's `type` read with get, for nodes already known to be mappings.
inline nb::object kind(nb::handle n) {
    return get(n, "type");
}
// `kind` (any object) is the str `text`.
inline bool kind_text_is(nb::handle kind, std::string_view text) {
    return str_equals(kind, text);
}

// A value written in the model as an expression node (a mapping with a
// `type`) rather than as a literal.
bool is_expression_value(nb::handle v);

// The node inside any number of parenthesized_expression wrappers (read
// with get). A wrapper that contains itself raises RecursionError.
nb::object unwrap(nb::handle n);

// One of ">=", "<=", "==", ">", "<" (and "!=" when `with_neq`).
bool is_comparison_op(nb::handle op, bool with_neq = false);
// A binop or constraint mapping whose `op` is a comparison (no unwrap).
bool is_comparison(nb::handle n, bool with_neq = false);

// The names of loop variables and the like, as plain text.
using Names = std::vector<std::string>;
// The str keys (or items) of a Python container, as plain text.
Names names_of(nb::handle container);
bool in_names(const Names& names, std::string_view name);

// True when the tree (mappings, lists and tuples, walked to any depth) reads
// one of `names`: the `value` of a `name` node or the `name` of a
// `name_reference_index`. Errors raised inside the walk propagate.
bool mentions_any(nb::handle tree, const Names& names);

// Structural equality of two tree values, ignoring source positions
// (`lineno`).
bool same(nb::handle a, nb::handle b);

} // namespace zemlo::mip::node
