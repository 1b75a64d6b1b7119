// Harvest of constant variable bounds from the constraints.
//
// A comparison of one variable reference with a number (x >= 0, 10 >= y[i])
// gives a bound that later sizes the big-M of comparison rows, so a bound is
// recorded only where it is sure to hold for everything it is applied to:
// a scalar's bound outside any filtered forall, and an array's bound only
// when an unfiltered forall (or a nest of them) indexes the array by its
// loop variables over exactly the array's declared domain. A bound on one
// element, one under a filter, or one under a loop that the reference does
// not index by and that may run over nothing (no row is written then) is
// not recorded. Per variable the loosest bounds are kept.
#include "declarations/declarations.hpp"

#include "core/where.hpp"

#include <cmath>
#include <vector>

namespace zemlo::mip {

namespace {

// ------------------------------------------------------------ the walk --

struct Loop {
    nb::object var;
    Domain domain;
    bool nonempty = false; // known to run at least once
};

// Whether a loop over `d` surely runs at least once: a range between two
// integer literals, the first not above the second.
bool surely_nonempty(const Domain& d) {
    if (d.kind != Domain::Range || !is_mapping(d.start) || !is_mapping(d.end))
        return false;
    if (node::kind(d.start) != Kind::number || node::kind(d.end) != Kind::number)
        return false;
    nb::object lo = node::opt(d.start, "value");
    nb::object hi = node::opt(d.end, "value");
    auto is_int = [](nb::handle v) {
        return PyLong_Check(v.ptr()) && !PyBool_Check(v.ptr());
    };
    if (!is_int(lo) || !is_int(hi))
        return false;
    int r = PyObject_RichCompareBool(lo.ptr(), hi.ptr(), Py_LE);
    if (r < 0)
        raise_current();
    return r == 1;
}

class Harvest {
  public:
    explicit Harvest(const Gen& g) : g_(g) {}

    void walk(nb::handle node, std::vector<Loop>& loops, bool filtered) {
        RecursionGuard guard(" while collecting variable bounds");
        if (!is_mapping(node))
            return;
        nb::object kind = node::opt(node, "type");
        const Kind k = node::kind_of(kind);
        if (k == Kind::constraint) {
            comparison(node, loops, filtered);
            return;
        }
        if (k != Kind::forall_constraint)
            return;
        // A forall inside itself would be entered again at every level of
        // the recursion, each time reading its iterators anew.
        for (const nb::object& open : path_)
            if (open.ptr() == node.ptr())
                raise(PyExc_RecursionError,
                      "maximum recursion depth exceeded while collecting variable bounds: a "
                      "forall constraint contains itself");
        path_.push_back(nb::borrow(node));
        struct Pop {
            std::vector<nb::object>& path;
            ~Pop() { path.pop_back(); }
        } pop{path_};
        nb::object filter = node::opt(node, "index_constraint");
        bool inner_filtered = filtered || !filter.is_none();
        size_t depth = loops.size();
        size_t named = names_.size();
        struct Leave {
            node::Names& names;
            size_t size;
            ~Leave() { names.resize(size); }
        } leave{names_, named};
        if (!inner_filtered)
            enter_loops(node, loops);
        // The body that the forall writes: `constraint` when present,
        // otherwise each entry of `constraints`.
        if (node::has(node, "constraint")) {
            walk(node::req(node, "constraint"), loops, inner_filtered);
        } else if (node::has(node, "constraints")) {
            nb::object body = node::req(node, "constraints");
            for (nb::handle inner : body)
                walk(inner, loops, inner_filtered);
        }
        loops.resize(depth);
    }

  private:
    // Run `f`, treating an error of the general exception class as "no"
    // while reading a value. An error from a walk of a subtree (see
    // `walked`) is not a "no": it ends the harvest, as do the limits of the
    // interpreter (recursion depth, memory).
    template <typename F> bool or_false(F&& f) {
        try {
            return f();
        } catch (nb::python_error& e) {
            if (walk_failed_ || !e.matches(PyExc_Exception) || e.matches(PyExc_RecursionError) ||
                e.matches(PyExc_MemoryError))
                throw;
            return false;
        }
    }

    // Run a walk of a subtree, marking its error as one to pass on.
    template <typename F> bool walked(F&& f) {
        try {
            return f();
        } catch (nb::python_error&) {
            walk_failed_ = true;
            throw;
        }
    }

    static bool in_loops(const std::vector<Loop>& loops, nb::handle name) {
        for (const Loop& loop : loops)
            if (loop.var.is_valid() && py_equals(loop.var, name))
                return true;
        return false;
    }

    // The loop variables of a forall with their domains. A domain that the
    // harvest cannot pin down (or that depends on an enclosing loop
    // variable) is Unknown and matches nothing.
    void enter_loops(nb::handle node, std::vector<Loop>& loops) {
        const node::Names& enclosing = names_;
        std::vector<Loop> added;
        std::vector<nb::object> ranges;
        nb::object entries = node::opt(node, "iterators", nb::list());
        bool readable = or_false([&] {
            for (nb::handle entry : entries) {
                Loop loop;
                loop.var = node::opt(entry, "iterator");
                nb::object range = node::opt(entry, "range");
                loop.domain = loop_domain(range);
                if (loop.domain.kind == Domain::Set && in_loops(loops, loop.domain.name))
                    loop.domain = Domain();
                loop.nonempty = surely_nonempty(loop.domain);
                added.push_back(std::move(loop));
                ranges.push_back(std::move(range));
            }
            return true;
        });
        // A domain that reads an enclosing loop variable: found by a walk of
        // the range, whose errors (a range inside itself) end the harvest.
        if (readable && !enclosing.empty())
            for (size_t i = 0; i < added.size(); ++i)
                if (walked([&] { return node::mentions_any(ranges[i], enclosing); })) {
                    added[i].domain = Domain();
                    added[i].nonempty = false;
                }
        if (!readable) {
            // Unreadable iterators: the loop variables are unknown, so no
            // array bound below this forall can be checked.
            added.clear();
            Loop opaque;
            added.push_back(std::move(opaque));
        }
        for (Loop& loop : added) {
            if (loop.var.is_valid() && is_str(loop.var))
                names_.emplace_back(utf8(loop.var));
            loops.push_back(std::move(loop));
        }
    }

    Domain loop_domain(nb::handle range) {
        if (!is_mapping(range))
            return {};
        nb::object kind = node::opt(range, "type");
        const Kind k = node::kind_of(kind);
        if (k == Kind::range_specifier)
            return range_domain(node::opt(range, "start"), node::opt(range, "end"));
        nb::object name = node::opt(range, "name");
        if (k == Kind::named_range)
            return named_range_domain(g_, name);
        if (k == Kind::named_set || k == Kind::named_set_dimension)
            return set_domain(name);
        return {};
    }

    // Whether every loop that the reference does not index by runs at least
    // once: a loop over nothing writes no row at all.
    static bool others_run(const std::vector<Loop>& loops, const std::vector<const Loop*>& used) {
        for (const Loop& loop : loops) {
            bool is_used = false;
            for (const Loop* u : used)
                is_used = is_used || u == &loop;
            if (!is_used && !loop.nonempty)
                return false;
        }
        return true;
    }

    // Whether the bound of this reference holds for everything recorded
    // under its key.
    bool covers_whole(nb::handle ref, const std::vector<Loop>& loops, bool filtered) {
        if (filtered)
            return false;
        nb::object kind = node::opt(ref, "type");
        const Kind k = node::kind_of(kind);
        if (k == Kind::name)
            return !in_loops(loops, node::opt(ref, "value")) && others_run(loops, {});
        // An array element: every index must be a distinct loop variable
        // whose domain is the array's declared dimension at that position.
        nb::object name = node::opt(ref, "name");
        nb::object decl = call::_find_declaration_by_name(g_, name);
        if (decl.is_none())
            return false;
        nb::object declared =
            nb::steal(PySequence_List(node::opt(decl, "dimensions", nb::list()).ptr()));
        if (!declared.is_valid())
            raise_current();
        nb::object indexes =
            nb::steal(PySequence_List(node::opt(ref, "dimensions", nb::list()).ptr()));
        if (!indexes.is_valid())
            raise_current();
        Py_ssize_t n = PyList_GET_SIZE(indexes.ptr());
        if (n == 0 || n != PyList_GET_SIZE(declared.ptr()))
            return false;
        std::vector<const Loop*> used;
        for (Py_ssize_t i = 0; i < n; ++i) {
            nb::handle index = PyList_GET_ITEM(indexes.ptr(), i);
            if (!is_mapping(index))
                return false;
            const Kind index_kind = node::kind(index);
            nb::object var;
            if (index_kind == Kind::name_reference_index)
                var = node::opt(index, "name");
            else if (index_kind == Kind::name)
                var = node::opt(index, "value");
            else
                return false;
            // The innermost loop of that name is the one in force.
            const Loop* loop = nullptr;
            for (auto it = loops.rbegin(); it != loops.rend(); ++it) {
                if (it->var.is_valid() && py_equals(it->var, var)) {
                    loop = &*it;
                    break;
                }
            }
            if (!loop)
                return false;
            for (const Loop* other : used)
                if (other == loop)
                    return false;
            used.push_back(loop);
            Domain declared_domain = dimension_domain(g_, PyList_GET_ITEM(declared.ptr(), i));
            if (!walked([&] { return same_domain(loop->domain, declared_domain); }))
                return false;
        }
        return others_run(loops, used);
    }

    // The comparison operators that bound: ">=", "<=" or "==" (a str
    // subclass by its text).
    static void bounding_op(nb::handle op, bool& ge, bool& le, bool& eq) {
        PyObject* o = op.ptr();
        if (PyUnicode_CheckExact(o) && PyUnicode_IS_COMPACT_ASCII(o)) {
            const char* d = static_cast<const char*>(PyUnicode_DATA(o));
            const bool two = PyUnicode_GET_LENGTH(o) == 2 && d[1] == '=';
            ge = two && d[0] == '>';
            le = two && d[0] == '<';
            eq = two && d[0] == '=';
            return;
        }
        ge = str_equals(op, ">=");
        le = str_equals(op, "<=");
        eq = str_equals(op, "==");
    }

    // Each side's kind is read once (the operator first, then the right
    // side). Plain dicts are read left side first, where nothing but the
    // answers can tell the order: a left side that is neither a number nor
    // a reference bounds nothing, and the operator and the right side are
    // then not read.
    void comparison(nb::handle node, const std::vector<Loop>& loops, bool filtered) {
        auto is_ref = [](Kind k) {
            return k == Kind::name || k == Kind::indexed_name;
        };
        const bool plain = PyDict_CheckExact(node.ptr());
        nb::object left;
        Kind left_kind = Kind::other;
        bool left_first = false;
        if (plain) {
            left = node::opt(node, "left");
            left_first = PyDict_CheckExact(left.ptr());
            if (left_first) {
                left_kind = node::kind(left);
                if (left_kind != Kind::number && !is_ref(left_kind))
                    return;
            }
        }
        nb::object op = node::opt(node, "op");
        bool ge, le, eq;
        bounding_op(op, ge, le, eq);
        if (!ge && !le && !eq)
            return;
        if (!plain)
            left = node::opt(node, "left");
        nb::object right = node::opt(node, "right");
        if (!is_mapping(left) || !is_mapping(right))
            return;
        const Kind right_kind = node::kind(right);
        if (!left_first)
            left_kind = node::kind(left);
        nb::handle var, number;
        if (right_kind == Kind::number && is_ref(left_kind)) {
            var = left;
            number = right;
        } else if (left_kind == Kind::number && is_ref(right_kind)) {
            // number >= variable is an upper bound, and the reverse.
            var = right;
            number = left;
            std::swap(ge, le);
        } else {
            return;
        }
        or_false([&] {
            nb::object value = nb::steal(PyNumber_Float(node::opt(number, "value").ptr()));
            if (!value.is_valid())
                raise_current();
            double v = PyFloat_AS_DOUBLE(value.ptr());
            // Infinities and NaN bound nothing.
            if (!std::isfinite(v))
                return false;
            if (!covers_whole(var, loops, filtered))
                return false;
            record(var, ge || eq, le || eq, value);
            return true;
        });
    }

    void record(nb::handle var, bool lower, bool upper, nb::handle value) {
        nb::object key = node::identifier_of(var);
        if (!key.is_valid())
            return;
        double v = PyFloat_AS_DOUBLE(value.ptr());
        auto merge = [&](Slot attr, bool keep_smaller) {
            nb::object records = g_.get(attr);
            nb::object current = get(records, key);
            if (!current.is_none()) {
                double c = PyFloat_AsDouble(current.ptr());
                if (c == -1.0 && PyErr_Occurred())
                    raise_current();
                if (keep_smaller ? !(v < c) : !(v > c))
                    return;
            }
            if (PyObject_SetItem(records.ptr(), key.ptr(), value.ptr()) != 0)
                raise_current();
        };
        if (lower)
            merge(Slot::_collected_lbs, true);
        if (upper)
            merge(Slot::_collected_ubs, false);
    }

    const Gen& g_;
    // The foralls being walked, outermost first (held, so that no other
    // object can take the address of one while it is on the path).
    std::vector<nb::object> path_;
    // The names of the str loop variables in `loops`, in order: kept in
    // step with them (rebuilding them at each level costs the square of the
    // depth).
    node::Names names_;
    bool walk_failed_ = false;
};

} // namespace
void impl::_collect_variable_bounds(const Gen& g, nb::handle constraints) {
    if (!g.has(Slot::_collected_lbs)) {
        g.set(Slot::_collected_lbs, nb::dict());
        g.set(Slot::_collected_ubs, nb::dict());
    }
    Harvest harvest(g);
    std::vector<Loop> loops;
    within(g, Where::Kind::Bounds, [&](Where& here) {
        Py_ssize_t position = 0;
        for (nb::handle node : constraints) {
            here.at(position++, node);
            harvest.walk(node, loops, false);
        }
    });
}

} // namespace zemlo::mip
