// Indexed access: one element of an array, addressed the way the array is
// held by the generated program (decision-variable containers, tuple-record
// mappings, parameters as mappings or nested lists), and the index
// expressions written between its brackets.
#include "expressions/expressions.hpp"
#include "core/expr_text.hpp"
#include "core/model_reading.hpp"

#include "core/chain.hpp"
#include "core/literal.hpp"
#include "core/node_kind.hpp"

#include "loops/loop_scope.hpp"
#include "core/identifiers.hpp"
#include "core/checked_operators.hpp"

#include <initializer_list>
#include <memory>
#include <vector>

namespace zemlo::mip {

using expr::number_text;

namespace {

// node::kind(n) is one of `kinds` (the kind read once; a value that is no
// mapping raises as node::kind does).
bool kind_in(nb::handle n, std::initializer_list<Kind> kinds) {
    const Kind k = node::kind(n);
    for (Kind candidate : kinds)
        if (k == candidate)
            return true;
    return false;
}

// get(node, k, []) for a fixed key, a plain dict read directly (no empty
// list made when the key is there).
nb::object get_or_empty_list(nb::handle node, nb::handle k) {
    if (PyDict_CheckExact(node.ptr())) {
        nb::object value = node::opt(node, k, nb::handle());
        return value.is_valid() ? value : nb::object(nb::list());
    }
    return node::opt(node, k, nb::list());
}

// "(a,)" for one part, "(a, b)" otherwise.
std::string tuple_text(const std::vector<std::string>& parts) {
    return "(" + joined(parts) + (parts.size() == 1 ? ",)" : ")");
}

// The elements of a tuple index as key parts: boolean literals as True or
// False, other nodes through expression translation, plain values by repr.
std::vector<std::string> tuple_key_parts(const Gen& g, nb::handle elements,
                                         nb::handle current_iterators, nb::handle symbolic) {
    std::vector<std::string> parts;
    for (nb::handle element : elements) {
        if (is_mapping(element)) {
            if (node::kind(element) == Kind::boolean_literal)
                parts.push_back(truthy(node::opt(element, "value")) ? "True" : "False");
            else
                parts.push_back(
                    call::_traverse_expression(g, element, current_iterators, symbolic));
        } else {
            parts.push_back(python_literal(element));
        }
    }
    return parts;
}

// A name written as an index as it stands: an identifier that names a loop
// variable in scope, a declaration or a data entry (anything else could only
// fail when the program runs).
// A decision variable or decision expression cannot be one: an index is
// chosen before the model is solved.
std::string index_name(const Gen& g, nb::handle name, nb::handle current_iterators,
                       nb::handle array = nb::handle()) {
    // A loop variable in scope (the common case) is known and no decision
    // variable.
    if (!current_iterators.is_none() && node::contains(current_iterators, name))
        return loop_variable_name(g, name);
    std::string text = program_name(name);
    refuse_unknown_name(g, name, current_iterators);
    if (PyUnicode_Check(name.ptr())) {
        nb::dict probe;
        probe["type"] = "name";
        probe["value"] = name;
        expr::refuse_decision_variable(g, probe, current_iterators,
                                       array.is_valid() ? "An index of " + repr_of(array)
                                                        : std::string("An index"));
    }
    return text;
}

// The text written for an index value stored in the tree: a number as its
// str text, a name as itself once it has passed the name checks.
std::string index_value_text(const Gen& g, nb::handle value, nb::handle current_iterators,
                             nb::handle array = nb::handle()) {
    if (is_str(value))
        return index_name(g, value, current_iterators, array);
    return number_text(value);
}

// The index text of one index node. Names and numbers are written as they
// stand (no resolution); tuple elements, tuple fields and nested array
// accesses go back to the general translators.
class IndexEmitter {
  public:
    IndexEmitter(const Gen& g, nb::handle current_iterators, nb::handle symbolic, nb::handle array)
        : g_(g), scope_(current_iterators), symbolic_(symbolic), array_(array) {}

    std::string operator()(nb::handle node) const {
        RecursionGuard guard(" in index translation");
        if (!PyDict_Check(node.ptr()) && !is_mapping(node))
            raise_not_a_node_of(node, "an index node");
        nb::object kind = node::opt(node, "type");
        switch (node::kind_of(kind)) {
        case Kind::field_access_index:
        case Kind::field_access:
            return call::_expr_field_access(g_, node, scope_, symbolic_);
        case Kind::number_literal_index:
            return number_text(node::req(node, "value"));
        case Kind::name_reference_index:
            return index_name(g_, node::req(node, "name"), scope_, array_);
        case Kind::indexed_name:
            return call::_expr_indexed_name(g_, node, scope_, symbolic_);
        case Kind::string_literal:
            return python_literal(node::req(node, "value"));
        case Kind::binop:
            return binop(node);
        case Kind::uminus:
            return "-(" + (*this)(node::req(node, "value")) + ")";
        case Kind::parenthesized_expression:
            return "(" + (*this)(node::req(node, "expression")) + ")";
        case Kind::tuple_literal: {
            nb::object elements = node::opt(node, "elements", nb::list());
            auto parts = tuple_key_parts(g_, elements, scope_, symbolic_);
            return parts.empty() ? "()" : tuple_text(parts);
        }
        case Kind::conditional:
        case Kind::minl:
        case Kind::maxl:
        case Kind::funcall:
        case Kind::sum:
        case Kind::not_:
        case Kind::and_:
        case Kind::or_: {
            // A value computed from data (`t == 1 ? 1 : t - 1`, `maxl(1, t -
            // 1)`): the program computes it as the expression translator
            // writes it; an index is chosen before the model is solved, so
            // it reads no decision variable.
            expr::refuse_decision_variable(g_, node, scope_, "An index of " + repr_of(array_));
            return call::_traverse_expression(g_, node, scope_, symbolic_);
        }
        default:
            break;
        }
        // Other kinds: a `name` expression is written as its bare
        // identifier, a number or boolean as the str text of its value.
        if (node::has(node, "value"))
            return index_value_text(g_, node::req(node, "value"), scope_, array_);
        if (node::has(node, "name"))
            return index_name(g_, node::req(node, "name"), scope_, array_);
        raise_value_error(with_suggestion(
            "Unsupported index expr type: " + text_of(kind), kind,
            nb::make_tuple("number_literal_index", "name_reference_index", "field_access_index",
                           "indexed_name", "string_literal", "binop", "uminus",
                           "parenthesized_expression", "tuple_literal", "conditional", "minl",
                           "maxl", "funcall", "sum")));
    }

    nb::handle scope() const { return scope_; }
    nb::handle symbolic() const { return symbolic_; }

    // "(" L " " op " " R ")"; a chain of one level (core/chain.hpp) is
    // taken down its left spine without recursing, and written as a list
    // (an index is data) when it is long.
    std::string binop(nb::handle node) const {
        std::vector<nb::object> spine{nb::borrow(node)};
        nb::object left = node::req(node, "left");
        const int level = chain::level(node::opt(node, "op"));
        while (level != 0 && node::is(left, Kind::binop) &&
               chain::level(node::opt(left, "op")) == level) {
            node::refuse_spine_cycle(spine, left, " in index translation");
            spine.push_back(left);
            left = node::req(left, "left");
        }
        const size_t n = spine.size();
        const bool nested = n + 1 <= chain::kNestedOperands;
        const chain::ListForm form = chain::list_form(level, false);
        std::string text = nested ? std::string(n, '(') : std::string(form.open);
        text += (*this)(left);
        for (size_t i = n; i-- > 0;) {
            std::string right = (*this)(node::req(spine[i], "right"));
            nb::object op_obj = node::req(spine[i], "op");
            chain::append_link(text, nested, op_obj, checked_operator(op_obj), right);
        }
        if (!nested)
            text += form.close;
        return text;
    }

    // Appends operator()(node); a number index is written in place.
    void append(std::string& out, nb::handle node) const { append(out, node, node_kind(node)); }
    // The same for a node whose kind node_kind has read (`unread` for any
    // node it does not read).
    void append(std::string& out, nb::handle node, Kind kind) const {
        switch (kind) {
        case Kind::number_literal_index: {
            RecursionGuard guard(" in index translation");
            expr::append_number(out, node::req(node, "value"));
            return;
        }
        case Kind::name_reference_index: {
            RecursionGuard guard(" in index translation");
            out += index_name(g_, node::req(node, "name"), scope_, array_);
            return;
        }
        default:
            out += (*this)(node);
        }
    }

  private:
    const Gen& g_;
    nb::handle scope_;
    nb::handle symbolic_;
    nb::handle array_;
};

// `k in d` for a plain dict.
bool dict_has(nb::handle d, nb::handle k) {
    const int r = PyDict_Contains(d.ptr(), k.ptr());
    if (r < 0)
        raise_current();
    return r == 1;
}

bool is_set_of_tuples(nb::handle decl) {
    return kind_in(decl, {Kind::set_of_tuples, Kind::set_of_tuples_external});
}

// An array declared over exactly one set of tuples.
bool is_tuple_indexed(const Gen& g, nb::handle decl) {
    if (decl.is_none())
        return false;
    nb::object dims = node::opt(decl, "dimensions", nb::list());
    if (expr::list_length(dims) != 1)
        return false;
    nb::object dim = expr::list_item(dims, 0);
    if (node::kind(dim) != Kind::named_set_dimension)
        return false;
    nb::object set_decl = find_declaration(g, node::opt(dim, "name"));
    if (!truthy(set_decl))
        return false;
    return is_set_of_tuples(set_decl);
}

// A declared dimension that names a set (positions come from the set's
// position dict).
bool is_set_dimension(nb::handle d) {
    return truthy(d) && node::kind(d) == Kind::named_set_dimension;
}

// What indexed access reads from an array's declaration. During a run,
// while the class's own declaration lookup is in force, these depend on
// the declarations alone (watched dicts, core/caches.hpp), and they are
// found once per declaration while the run's caches hold.
struct ArrayFacts {
    bool tuple_indexed = false; // declared over one set of tuples
    bool tuple_array = false;   // a tuple_array(_external) declaration
    expr::Shape shape;          // what it declares, and its number of dimensions
    // The declared dimensions, in order, read at their first use, and the
    // list they were read from (a list cannot be watched: it is compared
    // item by item at each use).
    nb::object dims_list;
    mutable bool dims_read = false;
    mutable std::vector<nb::object> dims;
    // Per dimension: is_set_dimension, found at its first use (-1 before).
    mutable std::vector<signed char> over_set;
    // Per dimension: its bounds where they are numbers written in it
    // (expr::check_index_values keeps them there).
    mutable std::vector<expr::KnownSpan> spans;
};

std::shared_ptr<ArrayFacts> read_facts(const Gen& g, nb::handle decl) {
    auto facts = std::make_shared<ArrayFacts>();
    facts->tuple_indexed = is_tuple_indexed(g, decl);
    facts->tuple_array =
        !decl.is_none() && kind_in(decl, {Kind::tuple_array, Kind::tuple_array_external});
    facts->shape = expr::declared_shape(decl);
    return facts;
}

// An array name's declaration (None when nothing declares it) and its
// facts: the declaration accessor of indexed access. During a run, while the
// class's own declaration lookup is in force, both depend on the
// declarations alone and are found once per name and declaration; at any
// other time they are read afresh at each use.
struct Declared {
    nb::object decl;
    std::shared_ptr<const ArrayFacts> facts;
    const ArrayFacts* operator->() const { return facts.get(); }
};

void read_dims(nb::handle decl, std::vector<nb::object>& dims) {
    if (!decl.is_none())
        for_each_item(node::opt(decl, "dimensions", nb::list()),
                      [&](nb::handle dim) { dims.push_back(nb::borrow(dim)); });
}

// True when the plain list or tuple `seq` holds exactly `items`.
bool same_items(nb::handle seq, const std::vector<nb::object>& items) {
    if (!seq.is_valid())
        return items.empty();
    PyObject* s = seq.ptr();
    const bool list = PyList_CheckExact(s);
    const Py_ssize_t n = list ? PyList_GET_SIZE(s) : PyTuple_GET_SIZE(s);
    if (n != static_cast<Py_ssize_t>(items.size()))
        return false;
    for (Py_ssize_t i = 0; i < n; ++i)
        if ((list ? PyList_GET_ITEM(s, i) : PyTuple_GET_ITEM(s, i)) != items[i].ptr())
            return false;
    return true;
}

// The facts of `decl` kept for the run (not owned: the run holds them), or
// null outside a run, with the caches off, while another declaration lookup
// is in force, or for a declaration whose parts cannot be watched (each fact
// is then read where it is used, as it stands).
const ArrayFacts* kept_facts(const Gen& g, nb::handle decl) {
    caches::RunCaches* run = run_caches(g);
    if (!run || !builtin_in_force(g, Method::_find_declaration_by_name))
        return nullptr;
    auto found = run->facts.find(decl.ptr());
    if (found != run->facts.end()) {
        const auto* f = static_cast<const ArrayFacts*>(found->second.get());
        return same_items(f->dims_list, f->dims) ? f : nullptr;
    }
    if (!decl.is_none() && !caches::watch(decl.ptr()))
        return nullptr;
    run->fill(
        [&]() -> std::shared_ptr<ArrayFacts> {
            std::shared_ptr<ArrayFacts> facts = read_facts(g, decl);
            // The dimensions, read now: each must be a watched dict.
            if (!decl.is_none()) {
                facts->dims_list = node::opt(decl, "dimensions", nb::list());
                PyObject* dims = facts->dims_list.ptr();
                if (!PyList_CheckExact(dims) && !PyTuple_CheckExact(dims))
                    return nullptr;
                for_each_item(dims,
                              [&](nb::handle dim) { facts->dims.push_back(nb::borrow(dim)); });
                for (const nb::object& dim : facts->dims)
                    if (!caches::watch(dim.ptr()))
                        return nullptr;
            }
            facts->over_set.assign(facts->dims.size(), -1);
            facts->spans.assign(facts->dims.size(), {});
            facts->dims_read = true;
            return facts;
        },
        [&](const std::shared_ptr<ArrayFacts>& facts) {
            if (facts && run->facts.emplace(decl.ptr(), facts).second)
                run->hold(decl);
        });
    // Those kept first stay.
    found = run->facts.find(decl.ptr());
    return found == run->facts.end() ? nullptr
                                     : static_cast<const ArrayFacts*>(found->second.get());
}

std::shared_ptr<const ArrayFacts> unowned(const ArrayFacts* facts) {
    return std::shared_ptr<const ArrayFacts>(std::shared_ptr<const ArrayFacts>(), facts);
}

// `decl`'s facts: those kept for the run where they may be, else read now.
std::shared_ptr<const ArrayFacts> facts_of(const Gen& g, nb::handle decl) {
    if (const ArrayFacts* kept = kept_facts(g, decl))
        return unowned(kept);
    return read_facts(g, decl);
}

Declared declared_array(const Gen& g, nb::handle name) {
    caches::RunCaches* run = run_caches(g);
    // The name's declaration and facts, found once per name object (kept
    // only where they may be, as below, until the run's caches are dropped).
    if (run) {
        auto found = run->by_name.find(name.ptr());
        if (found != run->by_name.end()) {
            nb::object decl = nb::borrow(found->second.first);
            const auto* facts = static_cast<const ArrayFacts*>(found->second.second);
            if (facts && same_items(facts->dims_list, facts->dims))
                return {decl, unowned(facts)};
            return {decl, read_facts(g, decl)};
        }
    }
    if (run && PyUnicode_CheckExact(name.ptr()) && PyUnicode_IS_COMPACT_ASCII(name.ptr()) &&
        builtin_in_force(g, Method::_find_declaration_by_name) && declarations_indexed(g)) {
        if (run = run_caches(g); run) {
            const ArrayFacts* facts = nullptr; // kept for the run, or null
            return run->fill(
                [&]() -> Declared {
                    nb::object decl = find_declaration(g, name);
                    facts = kept_facts(g, decl);
                    return {decl, facts ? unowned(facts) : read_facts(g, decl)};
                },
                [&](const Declared& found) {
                    if (run->by_name.emplace(name.ptr(), std::make_pair(found.decl.ptr(), facts))
                            .second) {
                        run->hold(name);
                        run->hold(found.decl);
                    }
                });
        }
    }
    nb::object decl = find_declaration(g, name);
    return {decl, facts_of(g, decl)};
}

std::string join_brackets(const std::string& name, const std::vector<std::string>& keys) {
    std::string text = name;
    for (const std::string& key : keys) {
        text += "[";
        text += key;
        text += "]";
    }
    return text;
}

// Branch for arrays over one set of tuples: a name index or a tuple index.
std::string tuple_set_access(const Gen& g, const std::string& array, nb::handle dims,
                             nb::handle current_iterators, nb::handle symbolic) {
    nb::object index = item(dims, nb::int_(0));
    if (node::kind(index) == Kind::name_reference_index)
        return array + "[" + index_name(g, node::req(index, "name"), current_iterators) + "]";
    if (node::kind(index) == Kind::name)
        return array + "[" + index_name(g, node::req(index, "value"), current_iterators) + "]";
    if (node::kind(index) == Kind::tuple_literal) {
        // Each element is translated once: a translation may write hoisted
        // lines, which must stand once per occurrence in the model.
        nb::object elements = node::opt(index, "elements", nb::list());
        std::vector<std::string> parts;
        std::vector<std::string> positions;
        for (nb::handle element : elements) {
            nb::object held = nb::borrow(element);
            std::string text =
                is_mapping(held) ? call::_traverse_expression(g, held, current_iterators, symbolic)
                                 : python_literal(held);
            if (is_mapping(held) && node::kind(held) == Kind::boolean_literal)
                parts.push_back(truthy(node::opt(held, "value")) ? "True" : "False");
            else
                parts.push_back(text);
            positions.push_back("((" + text + ") - 1)");
        }
        std::string key = tuple_text(parts);
        return "(" + array + "[" + key + "] if isinstance(" + array + ", dict) else " +
               join_brackets(array, positions) + ")";
    }
    // Anything else cannot address an element of such an array.
    raise_value_error("Unsupported index expr type for '" + array +
                      "', an array over a set of tuples: " + text_of(node::opt(index, "type")) +
                      " (expected a name or a tuple)");
}

// The declared start of a range dimension as program text: "1" when the
// dimension is no range or its start is unknown.
std::string dimension_start_text(const Gen& g, nb::handle dim);

// A start node whose text the run may keep: a number, or none at all.
bool plain_start(nb::handle dim) {
    nb::object held = node::opt(dim, "start", nb::handle());
    PyObject* start = held.ptr();
    return !start || Py_IsNone(start) || (caches::watch(start) && node_kind(held) == Kind::number);
}

// Appends the same, looked up once per dimension node and run: the text
// depends on the tree alone while the class's own translation is in force
// (kept for a watched dimension dict whose start is a number written in
// it, or that names a range).
void append_dimension_start(std::string& out, const Gen& g, nb::handle dim) {
    caches::RunCaches* run = run_caches(g);
    if (!run || !builtin_in_force(g, Method::_traverse_expression)) {
        out += dimension_start_text(g, dim);
        return;
    }
    // (Kept only for a dimension watched as below.)
    auto found = run->start_text.find(dim.ptr());
    if (found != run->start_text.end()) {
        out += found->second;
        return;
    }
    if (!caches::watch(dim.ptr()) || !plain_start(dim)) {
        out += dimension_start_text(g, dim);
        return;
    }
    out += run->kept_in(run->start_text, dim, [&] { return dimension_start_text(g, dim); });
}

// True when one of the mapping's keys is a tuple; during a run, found once
// per mapping.
bool has_tuple_key(const Gen& g, nb::handle container) {
    auto read = [&] {
        nb::object keys = nb::steal(PyObject_GetIter(container.ptr()));
        if (!keys.is_valid())
            raise_current();
        while (PyObject* k = PyIter_Next(keys.ptr())) {
            bool is_tuple = PyTuple_Check(k);
            Py_DECREF(k);
            if (is_tuple)
                return true;
        }
        if (PyErr_Occurred())
            raise_current();
        return false;
    };
    // (Kept only for a mapping watched as below.)
    caches::RunCaches* run = run_caches(g);
    if (!run)
        return read();
    if (auto found = run->tuple_keyed.find(container.ptr()); found != run->tuple_keyed.end())
        return found->second;
    if (!caches::watch(container.ptr()))
        return read();
    return run->kept_in(run->tuple_keyed, container, read);
}

std::string dimension_start_text(const Gen& g, nb::handle dim) {
    if (!truthy(dim) || !is_mapping(dim))
        return "1";
    nb::object start = nb::none();
    if (node::kind(dim) == Kind::range_index) {
        start = node::opt(dim, "start");
    } else if (node::kind(dim) == Kind::named_range_dimension) {
        if (node::contains(dim, key("start"))) {
            start = node::opt(dim, "start");
        } else {
            // The dimension names an inline range: take the range's start.
            nb::object range =
                find_declaration(g, node::opt(dim, "name"), {Kind::range_declaration_inline});
            if (!range.is_none())
                start = node::opt(range, "start");
        }
    }
    if (start.is_none())
        return "1";
    std::string text = call::_traverse_expression(g, start, nb::dict(), nb::bool_(true));
    // A negation carries no outer pair of its own; the subtraction would
    // bind only to its operand.
    if (is_mapping(start) && node::kind(start) == Kind::not_)
        return "(" + text + ")";
    return text;
}

// Declared dimensions and position texts of a parameter addressed as
// (nested) lists: a list from the data file holds the element for index
// value v of a range starting at s at position v - s, and the element for a
// member of a typed set at that member's place in the set's position dict.
// The declared dimensions of `decl`, read at their first use.
const std::vector<nb::object>& declared_dims(nb::handle decl, const ArrayFacts& facts) {
    if (!facts.dims_read) {
        facts.dims.clear(); // a read that failed part way starts again
        read_dims(decl, facts.dims);
        facts.over_set.assign(facts.dims.size(), -1);
        facts.spans.assign(facts.dims.size(), {});
        facts.dims_read = true;
    }
    return facts.dims;
}

// Refuses an index of `entries` (the `count` index nodes in order) that the
// generator can tell lies outside what its position takes.
void check_index_values(const Gen& g, nb::handle array, const Declared& declared,
                        const nb::object* entries, size_t count, nb::handle scope,
                        const Kind* kinds = nullptr) {
    const expr::Shape& shape = declared->shape;
    if (!shape.what || shape.collection || shape.dims <= 0)
        return;
    const std::vector<nb::object>& dims = declared_dims(declared.decl, *declared.facts);
    expr::check_index_values(g, shape, array, dims, declared->spans.data(), entries, count, scope,
                             kinds);
}

class Positions {
  public:
    Positions(const Gen& g, nb::handle decl, const ArrayFacts& facts, nb::handle array)
        : g_(g), array_(array), facts_(facts) {
        declared_dims(decl, facts);
    }

    nb::object dim(size_t k) const {
        return k < facts_.dims.size() ? facts_.dims[k] : nb::object(nb::none());
    }
    size_t size() const { return facts_.dims.size(); }

    // The position of `index` in the dimension declared as `d` (None when
    // undeclared). With `certain`, the text is the only way the element is
    // read, so a declared set that has no position dict is an error here
    // rather than a NameError when the program runs. Inside the dict-or-list
    // guards the positional branch is taken only for data that is not a
    // mapping, so the text is kept there.
    // The same for the k-th dimension (dim(k)), appended.
    std::string text(size_t k, std::string_view index, bool certain) const {
        std::string out;
        append_text(out, k, index, certain);
        return out;
    }

    void append_text(std::string& out, size_t k, std::string_view index, bool certain) const {
        nb::object d = dim(k);
        bool over_set;
        if (k < facts_.over_set.size()) {
            if (facts_.over_set[k] < 0)
                facts_.over_set[k] = is_set_dimension(d);
            over_set = facts_.over_set[k] > 0;
        } else {
            over_set = is_set_dimension(d);
        }
        append_text(out, d, over_set, index, certain);
    }

    void append_text(std::string& out, nb::handle d, bool over_set, std::string_view index,
                     bool certain) const {
        if (over_set) {
            nb::object set_name = node::opt(d, "name");
            std::string set = program_name(set_name);
            if (certain && lacks_position_dict(set_name))
                raise_value_error("Cannot address '" + model_name(array_) +
                                  "' by position over set '" + model_name(set_name) +
                                  "': only typed sets have a position dictionary; give its "
                                  "data keyed by the set's elements");
            out += set;
            out.append("_index[", sizeof "_index[" - 1);
            out += index;
            out += ']';
            return;
        }
        out.append("((", sizeof "((" - 1);
        out += index;
        out.append(") - ", sizeof ") - " - 1);
        append_dimension_start(out, g_, d);
        out += ')';
    }

  private:
    // Declared, but not as a typed set: only typed sets get a position dict.
    bool lacks_position_dict(nb::handle set_name) const {
        nb::object decl = find_declaration(g_, set_name);
        return !decl.is_none() && !kind_in(decl, {Kind::typed_set, Kind::typed_set_external});
    }

    const Gen& g_;
    nb::handle array_; // the array's name
    const ArrayFacts& facts_;
};

// (name[i] if isinstance(name, dict) else name[position]) for the first
// index text `first`.
void write_mapping_or_list(std::string& out, const std::string& array, const std::string& first,
                           const Positions& positions) {
    out += '(';
    out += array;
    out += '[';
    out += first;
    out.append("] if isinstance(", sizeof "] if isinstance(" - 1);
    out += array;
    out.append(", dict) else ", sizeof ", dict) else " - 1);
    out += array;
    out += '[';
    positions.append_text(out, 0, first, false);
    out.append("])", 2);
}

// name[position] for one index text `index`; a position text that fails
// leaves the buffer to the error on its way out.
void write_by_position(std::string& out, const std::string& array, const std::string& index,
                       const Positions& positions) {
    out += array;
    out += '[';
    positions.append_text(out, 0, index, true);
    out += ']';
}

// Parameters, arrays of sets and every other name.
void parameter_access(std::string& out, const Gen& g, const std::string& array, nb::handle name,
                      const Declared& declared, nb::handle expr_node, const IndexEmitter& emit) {
    nb::handle decl = declared.decl;
    Positions positions(g, decl, *declared.facts, name);

    nb::object indexes = get_or_empty_list(expr_node, fixed_key<"dimensions">());
    // The kind of a lone index, when node_kind reads it (read once here).
    Kind only_kind = Kind::unread;
    if (expr::list_length(indexes) == 1) {
        nb::object only = expr::list_item(indexes, 0);
        only_kind = node_kind(only);
        if (only_kind == Kind::unread ? node::is(only, Kind::tuple_literal)
                                      : only_kind == Kind::tuple_literal) {
            indexes = get_or_empty_list(only, fixed_key<"elements">()); // one index per position
            only_kind = Kind::unread;
        }
    }

    nb::object data = g.get(Slot::data_dict);
    nb::object container = get(data, name);
    // A name that nothing declares or holds would be read by the program
    // only to fail there (refused as an undeclared name used as a value is).
    if (decl.is_none() && container.is_none() && !truthy(emit.symbolic()) &&
        !node::contains(data, name) && !node::contains(emit.scope(), name))
        raise_undeclared(g, name, emit.scope());
    // The program holds only declared data: an array that only the data
    // gives is refused naming what to declare.
    if (decl.is_none() && node::contains(data, name) && !node::contains(emit.scope(), name))
        raise_undeclared_data(name, item(data, name));
    bool container_is_mapping = is_mapping(container);
    bool is_dict_param = false;
    if (nb::object dict_params = g.find(Slot::dict_params); dict_params.is_valid())
        is_dict_param = node::contains(dict_params, name);
    if (!is_dict_param)
        is_dict_param = container_is_mapping;
    const bool has_tuple_keys = container_is_mapping && has_tuple_key(g, container);

    // A lone index of a known kind (the common case) is written as below
    // without the lists of entries and texts.
    if (only_kind != Kind::unread && !has_tuple_keys && PyList_CheckExact(indexes.ptr()) &&
        PyList_GET_SIZE(indexes.ptr()) == 1) {
        nb::object entry = nb::borrow(PyList_GET_ITEM(indexes.ptr(), 0));
        expr::check_index_count(declared->shape, name, 1);
        check_index_values(g, name, declared, &entry, 1, emit.scope(), &only_kind);
        std::string first;
        emit.append(first, entry, only_kind);
        if (is_dict_param)
            write_mapping_or_list(out, array, first, positions);
        else
            write_by_position(out, array, first, positions);
        return;
    }
    std::vector<nb::object> entries;
    for_each_item(indexes, [&](nb::handle entry) { entries.push_back(nb::borrow(entry)); });
    expr::check_index_count(declared->shape, name, entries.size());
    check_index_values(g, name, declared, entries.data(), entries.size(), emit.scope());
    std::vector<std::string> raw;
    for (size_t k = 0; k < entries.size(); ++k) {
        if (k == 0 && only_kind != Kind::unread && entries.size() == 1)
            emit.append(raw.emplace_back(), entries[0], only_kind);
        else
            emit.append(raw.emplace_back(), entries[k]);
    }

    if (is_dict_param && raw.empty())
        raise_value_error("'" + model_name(name) +
                          "' is indexed by 0 indexes, but its data is a mapping by index: an "
                          "element is read with its index");
    if (is_dict_param && (has_tuple_keys || raw.size() > 1)) {
        std::string key = "(" + joined(raw) + ")";
        std::vector<std::string> pos;
        for (size_t k = 0; k < entries.size(); ++k)
            pos.push_back(positions.text(k, raw[k], false));
        const std::string& first = raw[0];
        const std::string& fallback = pos.size() >= 2 ? pos[1] : pos[0];
        const std::string& n = array;
        // A mapping that holds neither the key nor rows by the first index
        // is read by the key all the same: its own error names it and the
        // index (positions would read another entry, or fail naming none).
        out += "(" + n + "[" + key + "] if isinstance(" + n + ", dict) and (" + key + ") in " + n +
               " else (" + n + "[" + first + "][" + fallback + "] if isinstance(" + n +
               ", dict) and " + first + " in " + n + " and isinstance(" + n + "[" + first +
               "], (list,tuple)) else (" + n + "[" + key + "] if isinstance(" + n +
               ", dict) else " + join_brackets(n, pos) + ")))";
        return;
    }
    if (is_dict_param) {
        write_mapping_or_list(out, array, raw[0], positions);
        return;
    }
    // name[position]... ; a position text that fails leaves the buffer to
    // the error on its way out.
    out += array;
    for (size_t k = 0; k < entries.size(); ++k) {
        out += '[';
        positions.append_text(out, k, raw[k], true);
        out += ']';
    }
}

// A decision variable's element: name[i] for one index, name[(i, j)] for any
// other count, its indexes checked against the declaration.
void variable_access(const Gen& g, std::string& out, nb::handle expr_node, nb::handle name,
                     const Declared& declared, IndexEmitter& emit, nb::handle current_iterators) {
    std::string array = program_name(name);
    nb::object dims = node::req(expr_node, "dimensions");
    out += array;
    out += '[';
    const size_t first = out.size();
    size_t count = 0;
    Kind first_kind = Kind::unread; // the first index's, as node_kind reads it
    for_each_item(dims, [&](nb::handle d) {
        const Kind kind = node_kind(d);
        if (count++)
            out.append(", ", sizeof ", " - 1);
        else
            first_kind = kind;
        emit.append(out, d, kind);
    });
    if (count != static_cast<size_t>(declared->shape.dims)) {
        // A lone tuple stands for one index per position.
        size_t given = count;
        if (count == 1 && declared->shape.dims > 1) {
            nb::object only = expr::list_item(dims, 0);
            if (is_mapping(only) && node::kind(only) == Kind::tuple_literal)
                given = static_cast<size_t>(node::length(node::opt(only, "elements", nb::list())));
        }
        expr::check_index_count(declared->shape, name, given);
    }
    if (declared->shape.dims == 1 && count == 1) {
        nb::object only = expr::list_item(dims, 0);
        check_index_values(g, name, declared, &only, 1, current_iterators, &first_kind);
    } else if (declared->shape.dims > 0) {
        // The index nodes by position (a lone tuple stands for one per
        // position).
        std::vector<nb::object> entries;
        for_each_item(dims, [&](nb::handle d) { entries.push_back(nb::borrow(d)); });
        if (entries.size() == 1 && is_mapping(entries[0]) &&
            node::kind(entries[0]) == Kind::tuple_literal) {
            nb::object elements = node::opt(entries[0], "elements", nb::list());
            entries.clear();
            for_each_item(elements, [&](nb::handle d) { entries.push_back(nb::borrow(d)); });
        }
        check_index_values(g, name, declared, entries.data(), entries.size(), current_iterators);
    }
    if (count != 1) {
        out.insert(first, 1, '(');
        out += ')';
    }
    out += ']';
}

} // namespace
void put::_expr_indexed_name(const Gen& g, std::string& out, nb::handle expr_node,
                             nb::handle current_iterators, nb::handle symbolic) {
    RecursionGuard guard(" in indexed access");
    nb::object name = node::req(expr_node, "name");
    const Declared declared = declared_array(g, name);
    IndexEmitter emit(g, current_iterators, symbolic, name);

    if (declared->tuple_indexed) {
        std::string array = program_name(name);
        nb::object given = node::req(expr_node, "dimensions");
        expr::check_index_count(declared->shape, name, static_cast<size_t>(node::length(given)));
        out += tuple_set_access(g, array, node::req(expr_node, "dimensions"), current_iterators,
                                symbolic);
        return;
    }

    nb::object var_map = g.get(Slot::gurobi_var_map);
    if (PyDict_CheckExact(var_map.ptr()) ? dict_has(var_map, name)
                                         : node::contains(var_map, name)) {
        variable_access(g, out, expr_node, name, declared, emit, current_iterators);
        return;
    }

    if (declared->tuple_array) {
        std::string array = program_name(name);
        std::vector<std::string> keys;
        for (nb::handle d : node::req(expr_node, "dimensions"))
            keys.push_back(emit(d));
        out += join_brackets(array, keys);
        return;
    }

    std::string array = program_name(name);
    parameter_access(out, g, array, name, declared, expr_node, emit);
}

} // namespace zemlo::mip
