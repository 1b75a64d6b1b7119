// Reading model-tree nodes: a required key, an optional key, the node's kind,
// the parenthesis unwrap, the comparison test and the "mentions one of these
// names" walk. Every reader of the tree outside core/ goes through these, so
// a node is read the same way everywhere (a missing required key is the
// interpreter's own KeyError; a missing optional key gives the default; a
// value that is no mapping, the TypeError naming the key). Kinds are compared
// as Kind values of the one list (core/node_kinds.def), never as text.
#pragma once

#include "core/node_kind.hpp"
#include "core/pyutil.hpp"

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace zemlo::mip::node {

// The entry of a plain dict under `k` (a new reference), or null when it has
// none; an error of the key's own hashing or comparison is raised.
inline PyObject* dict_entry(PyObject* dict, PyObject* k) {
    PyObject* value = nullptr;
    if (PyDict_GetItemRef(dict, k, &value) < 0)
        raise_current();
    return value;
}

// Asks for the key table of a plain-dict node to be brought into the
// caches ahead of its reading, where the walk knows it will read it after
// other work: a tree of many nodes is larger than the caches, and reading a
// node is mostly waiting on its table. Nothing is read or changed; any
// other object is left alone.
inline void prefetch(nb::handle n) {
    if (!PyDict_CheckExact(n.ptr()))
        return;
    const char* table =
        reinterpret_cast<const char*>(reinterpret_cast<PyDictObject*>(n.ptr())->ma_keys);
    __builtin_prefetch(table);
    __builtin_prefetch(table + 64);
    __builtin_prefetch(table + 128);
}

// n[k]: a plain dict read directly; anything else, and a missing key,
// through the interpreter (its KeyError; the TypeError naming the key for a
// value that is no mapping).
inline nb::object req(nb::handle n, nb::handle k) {
    if (PyDict_CheckExact(n.ptr())) {
        if (PyObject* value = dict_entry(n.ptr(), k.ptr()))
            return nb::steal(value);
    }
    return item(n, k);
}
inline nb::object req(nb::handle n, Key k) {
    return req(n, key(k));
}
// n['type'] of a node whose family the reader knows: TypeError "Expected
// <family> (a mapping with a 'type' key), got ..." for a value that is no
// mapping (a bare name, a number), the interpreter's KeyError for a mapping
// without the key.
nb::object req_kind(nb::handle n, const char* family);
// n.get(k, dflt): a plain dict read directly, anything else through its
// `get`. A plain dict (and only a plain dict) may be read with a null `dflt`:
// a missing key then gives a null object.
inline nb::object opt(nb::handle n, nb::handle k, nb::handle dflt = nb::none()) {
    if (PyDict_CheckExact(n.ptr())) {
        PyObject* value = dict_entry(n.ptr(), k.ptr());
        return value ? nb::steal(value) : nb::borrow(dflt);
    }
    return get(n, k, dflt);
}
inline nb::object opt(nb::handle n, Key k, nb::handle dflt = nb::none()) {
    return opt(n, key(k), dflt);
}
// k in n
bool has(nb::handle n, Key k);
// `key in container` through the interpreter.
bool contains(nb::handle container, nb::handle key);
// len(seq) through the interpreter.
Py_ssize_t length(nb::handle seq);

// The kind a `type` value names: a str by its text (a str subclass too, as
// its text, whatever its __eq__ says); `Kind::other` for a str naming no kind
// of the list and for anything that is no str (None, a number).
Kind kind_of(nb::handle type);

// The node's kind: its `type` read with get (so a value that is neither a
// dict nor has a `get` raises the TypeError naming the key), as kind_of reads
// it; a plain dict is read directly. Compares with the list
// (`node::kind(n) == Kind::sum`, `switch`).
Kind kind(nb::handle n);

// A mapping whose kind is `k`.
bool is(nb::handle n, Kind k);
// The same for any of `kinds`.
bool is_any(nb::handle n, std::initializer_list<Kind> kinds);
bool is_any(nb::handle n, const KindSet& kinds);

// The identifier a name or indexed_name node refers to (its `value`, its
// `name`, read with get), or an invalid object for a node of any other kind.
// `k` is the node's kind where the reader has it already.
nb::object identifier_of(nb::handle n, Kind k);
nb::object identifier_of(nb::handle n);

// A value written in the model as an expression node (a mapping with a
// `type`) rather than as a literal.
bool is_expression_value(nb::handle v);

// The node inside any number of parenthesized_expression wrappers (read
// with get). A wrapper that contains itself raises RecursionError.
nb::object unwrap(nb::handle n);

// Walks that follow a chain of binop nodes down its left spine without
// recursing (a written-out sum of 10^5 terms is one such spine) call this
// with the nodes taken so far before they take `next`: a spine that comes
// back to itself meets the node halfway back (which trails it) within
// twice the loop's length, and raises the RecursionError a recursive walk
// ends in ("maximum recursion depth exceeded" + `where`).
template <typename Nodes>
inline void refuse_spine_cycle(const Nodes& spine, nb::handle next, const char* where) {
    if (!spine.empty() && spine[spine.size() / 2].ptr() == next.ptr())
        raise(PyExc_RecursionError, std::string("maximum recursion depth exceeded") + where);
}

// For walks over every item of every node, where the node `tree` is a
// binop: hands each (key, value) item of `tree` (a snapshot, in order) to
// `visit`, which returns true to stop the walk (walk_binop_items then
// returns true). Where its `left` is a binop too, the chain they make (a
// written-out sum of 10^5 terms is one) is taken down its left spine here,
// so that the caller, which recurses through `visit`, does not recurse per
// link: such a `left` is not handed to `visit` but has its items walked in
// its place, in the order a recursive walk takes them (a link's items
// before `left`, the rest of the chain, the link's items after `left`).
// `where` names the walk in the RecursionError of a spine that comes back
// to itself.
template <typename Visit> bool walk_binop_items(nb::handle tree, const char* where, Visit&& visit) {
    struct Link {
        nb::object node, items;
        Py_ssize_t at = 0; // the place of its next item
        PyObject* ptr() const { return node.ptr(); }
    };
    std::vector<Link> spine;
    nb::object cur = nb::borrow(tree);
    for (;;) {
        Link link{cur, nb::steal(PyDict_CheckExact(cur.ptr()) ? PyDict_Items(cur.ptr())
                                                              : PyMapping_Items(cur.ptr()))};
        if (!link.items.is_valid())
            raise_current();
        nb::object next;
        while (link.at < PyList_GET_SIZE(link.items.ptr())) {
            PyObject* pair = PyList_GET_ITEM(link.items.ptr(), link.at++);
            if (!PyTuple_Check(pair) || PyTuple_GET_SIZE(pair) != 2)
                continue;
            nb::handle key = PyTuple_GET_ITEM(pair, 0), value = PyTuple_GET_ITEM(pair, 1);
            // (An exact str key is compared without running code.)
            if (PyUnicode_CheckExact(key.ptr()) && str_equals(key, "left") &&
                is(value, Kind::binop)) {
                next = nb::borrow(value);
                break;
            }
            if (visit(key, value))
                return true;
        }
        if (next.is_valid())
            refuse_spine_cycle(spine, next, where);
        spine.push_back(std::move(link));
        if (!next.is_valid())
            break;
        cur = std::move(next);
    }
    for (size_t i = spine.size(); i-- > 0;) {
        Link& link = spine[i];
        while (link.at < PyList_GET_SIZE(link.items.ptr())) {
            PyObject* pair = PyList_GET_ITEM(link.items.ptr(), link.at++);
            if (!PyTuple_Check(pair) || PyTuple_GET_SIZE(pair) != 2)
                continue;
            if (visit(nb::handle(PyTuple_GET_ITEM(pair, 0)), nb::handle(PyTuple_GET_ITEM(pair, 1))))
                return true;
        }
    }
    return false;
}

// The same over the values of any mapping `tree` (a binop's as above): each
// value is handed to `visit`, in order.
template <typename Visit> bool walk_values(nb::handle tree, const char* where, Visit&& visit) {
    if (is(tree, Kind::binop) && is(opt(tree, "left"), Kind::binop))
        return walk_binop_items(tree, where,
                                [&](nb::handle, nb::handle value) { return visit(value); });
    nb::object values = nb::steal(PyMapping_Values(tree.ptr()));
    if (!values.is_valid())
        raise_current();
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(values.ptr()); ++i)
        if (visit(nb::handle(PyList_GET_ITEM(values.ptr(), i))))
            return true;
    return false;
}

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
