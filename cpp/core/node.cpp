/*
 * Answers questions about model-tree nodes, which may be plain dicts or other mappings: their
 * kind, the names they read, their operators and whether two are equal. A plain dict has its type
 * taken straight from the table, while other mappings go through their own lookup. kind_of turns
 * that value into a Kind, on which the tests, the unwrapping and the name walk branch. The
 * recursive walks, mentions_any and same, run under a RecursionGuard and loop over snapshots,
 * since the lookups and comparisons they make can run Python code.
 */
#include "core/node.hpp"

#include "core/node_kind.hpp"

#include <unordered_set>
#include <vector>

namespace zemlo::mip::node {

bool has(nb::handle n, Key k) {
    return contains(n, key(k));
}

bool contains(nb::handle container, nb::handle k) {
    // The interpreter's own `in`: keys for a dict, items for a list. A negative result means that
    // hashing or comparing raised, so it must not pass for "absent".
    int r = PySequence_Contains(container.ptr(), k.ptr());
    if (r < 0)
        raise_current();
    return r == 1;
}

Py_ssize_t length(nb::handle seq) {
    return static_cast<Py_ssize_t>(nb::len(seq));
}

namespace {

// The `type` of a plain dict, read directly (null when it has none).
nb::object dict_kind(nb::handle n) {
    // The lookup gives a new reference, which the returned object takes over, so the kind stays
    // alive even if the dict changes afterwards.
    PyObject* value = nullptr;
    if (PyDict_GetItemRef(n.ptr(), fixed_key<"type">().ptr(), &value) < 0)
        raise_current();
    return nb::steal(value);
}

} // namespace

// A plain dict without the key falls through to req, whose lookup raises the KeyError. A value
// that is no mapping is refused before that, so that the message can name the family.
nb::object req_kind(nb::handle n, const char* family) {
    if (PyDict_CheckExact(n.ptr())) {
        nb::object k = dict_kind(n);
        if (k.is_valid())
            return k;
    } else if (!is_mapping(n)) {
        raise_not_a_node_of(n, family);
    }
    return req(n, "type");
}

bool is_expression_value(nb::handle v) {
    // The mapping test must come first: `in` on a str looks for a substring, so the literal "my
    // type" would pass for a node, and on a number it would raise.
    return is_mapping(v) && has(v, "type");
}

// Settles what the fast lookup leaves as Kind::unread: a str subclass or non-ASCII str is looked
// up by its text, the rest becomes Kind::other. Callers here therefore never get Kind::unread.
Kind kind_of(nb::handle type) {
    const Kind k = mip::kind_of(type);
    if (k != Kind::unread)
        return k;
    if (!PyUnicode_Check(type.ptr()))
        return Kind::other;
    return kind_by_text(utf8(type));
}

Kind kind(nb::handle n) {
    if (PyDict_CheckExact(n.ptr())) {
        nb::object t = dict_kind(n);
        // A null object must not reach kind_of: free places in its address table hold null as well
        // and could match it.
        return t.is_valid() ? kind_of(t) : Kind::other;
    }
    return kind_of(get(n, "type"));
}

// Unlike kind, this gives false instead of an error for a value that is no mapping, so it can be
// asked of any tree value, a bare number included.
bool is(nb::handle n, Kind k) {
    if (PyDict_CheckExact(n.ptr())) {
        nb::object t = dict_kind(n);
        return t.is_valid() && kind_of(t) == k;
    }
    return is_mapping(n) && kind(n) == k;
}

bool is_any(nb::handle n, std::initializer_list<Kind> kinds) {
    if (!is_mapping(n))
        return false;
    nb::object t = PyDict_CheckExact(n.ptr()) ? dict_kind(n) : get(n, "type");
    if (!t.is_valid())
        return false;
    // The type is read and turned into a Kind once, however many candidates there are, so a
    // mapping's own get is not called again for each.
    const Kind k = kind_of(t);
    for (Kind candidate : kinds)
        if (k == candidate)
            return true;
    return false;
}

bool is_any(nb::handle n, const KindSet& kinds) {
    if (!is_mapping(n))
        return false;
    nb::object t = PyDict_CheckExact(n.ptr()) ? dict_kind(n) : get(n, "type");
    // A single bit test. KindSet::contains refuses Kind::other, so a type that names no listed
    // kind is in no set.
    return t.is_valid() && kinds.contains(kind_of(t));
}

nb::object identifier_of(nb::handle n, Kind k) {
    if (k == Kind::name)
        return opt(n, "value");
    if (k == Kind::indexed_name)
        return opt(n, "name");
    // Null, not None: None is what opt gives for a node of the right kind that lacks the key.
    return {};
}

nb::object identifier_of(nb::handle n) {
    return identifier_of(n, kind(n));
}

nb::object unwrap(nb::handle n) {
    nb::object cur = nb::borrow(n);
    // A cyclic chain of wrappers would never end: give up, as a recursive
    // walk would, at the interpreter's recursion limit.
    const int limit = Py_GetRecursionLimit();
    int steps = 0;
    while (is(cur, Kind::parenthesized_expression)) {
        // With a limit of 1000, a chain of 1000 wrappers is still removed and the 1001st raises.
        if (++steps > limit)
            raise(PyExc_RecursionError,
                  "maximum recursion depth exceeded while removing parentheses");
        cur = get(cur, "expression");
    }
    return cur;
}

bool is_comparison_op(nb::handle op, bool with_neq) {
    if (!PyUnicode_Check(op.ptr()))
        return false;
    std::string_view t = utf8(op);
    if (t.size() == 1)
        return t[0] == '>' || t[0] == '<';
    // Two-letter operators must end in "=", so "=>" is refused, as is a lone "=" above. For "!="
    // the answer is with_neq.
    return t.size() == 2 && t[1] == '=' &&
           (t[0] == '>' || t[0] == '<' || t[0] == '=' || (with_neq && t[0] == '!'));
}

bool is_comparison(nb::handle n, bool with_neq) {
    // The kind is tested first, so `op` is read only from a mapping of one of these two kinds.
    return is_any(n, {Kind::binop, Kind::constraint}) && is_comparison_op(get(n, "op"), with_neq);
}

Names names_of(nb::handle container) {
    Names names;
    // Iterating a dict gives its keys. Items that are no str are skipped, so the result may be
    // shorter than the container; the texts are copies and outlive it.
    for (nb::handle h : container)
        if (PyUnicode_Check(h.ptr()))
            names.emplace_back(utf8(h));
    return names;
}

bool in_names(const Names& names, std::string_view name) {
    for (const std::string& n : names)
        if (n == name)
            return true;
    return false;
}

namespace {

bool names_value(nb::handle value, const Names& names) {
    return PyUnicode_Check(value.ptr()) && in_names(names, utf8(value));
}

} // namespace

namespace {

// The containers a walk has finished without finding a name. A tree may
// share one subtree under many parents (or under a node that contains
// itself): each is walked once. The containers are held so that no other
// object can take the address of one while the walk runs.
struct Walked {
    std::unordered_set<PyObject*> done;
    std::vector<nb::object> held;
};

// Depth-first search that stops at the first hit. Strings and numbers end it with false, even when
// a string equals one of the names: only the node around it makes it a reading of that name.
bool mentions_any_in(nb::handle tree, const Names& names, Walked& walked) {
    RecursionGuard guard(" while reading an expression");
    nb::object children;
    if (is_mapping(tree)) {
        const Kind k = kind(tree);
        // A name node that does not match is not the end: its values are walked below like those
        // of any other mapping.
        if (k == Kind::name && names_value(get(tree, "value"), names))
            return true;
        if (k == Kind::name_reference_index && names_value(get(tree, "name"), names))
            return true;
        // A snapshot of the values: user code run by the walk (a key's
        // __eq__) may change the node while it is walked.
        children = nb::steal(PyMapping_Values(tree.ptr()));
    } else if (PyList_Check(tree.ptr()) || PyTuple_Check(tree.ptr())) {
        children = nb::steal(PySequence_Tuple(tree.ptr()));
    } else {
        return false;
    }
    if (!children.is_valid())
        raise_current();
    for (nb::handle child : children) {
        // Skipping is sound because `done` holds only containers that gave no hit, and `names`
        // stays the same for the whole walk.
        if (walked.done.count(child.ptr()))
            continue;
        if (mentions_any_in(child, names, walked))
            return true;
    }
    // Marked after its children, not before, so a node that contains itself is not cut short by
    // this set; its descent is left to the RecursionGuard.
    walked.done.insert(tree.ptr());
    walked.held.push_back(nb::borrow(tree));
    return false;
}

} // namespace

bool mentions_any(nb::handle tree, const Names& names) {
    // Fresh for each call, as what it records holds for one set of names only.
    Walked walked;
    return mentions_any_in(tree, names, walked);
}

bool same(nb::handle a, nb::handle b) {
    RecursionGuard guard(" while comparing model nodes");
    if (PyDict_Check(a.ptr()) && PyDict_Check(b.ptr())) {
        nb::str lineno("lineno");
        // Entries without `lineno`: a node with type, value and lineno counts 3 - 1 = 2 and equals
        // in size one with just type and value. With equal counts, finding each key of `a` in `b`
        // is enough; `b` can have no extra key.
        auto count = [&](nb::handle d) {
            Py_ssize_t n = PyDict_GET_SIZE(d.ptr());
            int r = PyDict_Contains(d.ptr(), lineno.ptr());
            if (r < 0)
                raise_current();
            return n - r;
        };
        if (count(a) != count(b))
            return false;
        // Snapshots: the keys' __hash__/__eq__ and the values' __eq__ are
        // user code that may change either node while it is compared.
        nb::object entries = nb::steal(PyDict_Items(a.ptr()));
        if (!entries.is_valid())
            raise_current();
        Py_ssize_t n = PyList_GET_SIZE(entries.ptr());
        for (Py_ssize_t i = 0; i < n; ++i) {
            nb::object pair = nb::borrow(PyList_GET_ITEM(entries.ptr(), i));
            nb::handle k = PyTuple_GET_ITEM(pair.ptr(), 0);
            nb::handle value = PyTuple_GET_ITEM(pair.ptr(), 1);
            if (PyUnicode_Check(k.ptr()) && str_equals(k, "lineno"))
                continue;
            PyObject* other = nullptr;
            int found = PyDict_GetItemRef(b.ptr(), k.ptr(), &other);
            if (found < 0)
                raise_current();
            if (!found)
                return false;
            // Owns the value found in `b` during the recursion, where user code could remove it
            // from the dict.
            nb::object held = nb::steal(other);
            if (!same(value, held))
                return false;
        }
        return true;
    }
    // Nodes of other mapping classes compare as the dicts of their items
    // (a plain dict against one of them too).
    if (is_mapping(a) && is_mapping(b)) {
        auto as_dict = [](nb::handle m) {
            // A plain dict is used as it is, with a new reference; another mapping is copied into
            // a new dict. Both sides are then dicts, so the call below takes the first branch and
            // does not come back here.
            nb::object d =
                nb::steal(PyDict_CheckExact(m.ptr()) ? Py_NewRef(m.ptr()) : PyDict_New());
            if (!d.is_valid() || (!PyDict_CheckExact(m.ptr()) && PyDict_Merge(d.ptr(), m.ptr(), 1)))
                raise_current();
            return d;
        };
        return same(as_dict(a), as_dict(b));
    }
    if (PyList_Check(a.ptr()) && PyList_Check(b.ptr())) {
        nb::object xs = nb::steal(PySequence_Tuple(a.ptr()));
        nb::object ys = nb::steal(PySequence_Tuple(b.ptr()));
        if (!xs.is_valid() || !ys.is_valid())
            raise_current();
        // Lengths are taken from the snapshots, so the index stays in range even if a comparison
        // changes the lists.
        Py_ssize_t n = PyTuple_GET_SIZE(xs.ptr());
        if (n != PyTuple_GET_SIZE(ys.ptr()))
            return false;
        for (Py_ssize_t i = 0; i < n; ++i) {
            if (!same(PyTuple_GET_ITEM(xs.ptr(), i), PyTuple_GET_ITEM(ys.ptr(), i)))
                return false;
        }
        return true;
    }
    // A dict or list left over here faces a value of another shape, such as a list against a
    // tuple. It is unequal without asking the other value's own __eq__.
    if (PyDict_Check(a.ptr()) || PyDict_Check(b.ptr()) || PyList_Check(a.ptr()) ||
        PyList_Check(b.ptr()))
        return false;
    return py_equals(a, b);
}

} // namespace zemlo::mip::node
