// Loop headers and iterator lists: see header.hpp.
#include "loops/header.hpp"

#include "core/containers.hpp"
#include "core/program_text.hpp"
#include "core/identifiers.hpp"
#include "loops/state.hpp"

namespace zemlo::mip {

namespace loops {

namespace {

const std::optional<std::string>& filter_at(const Filters& filters, size_t k) {
    static const std::optional<std::string> none;
    return k < filters.size() ? filters[k] : none;
}

} // namespace

void append_clauses(std::string& out, const std::vector<std::string>& vars,
                    const std::vector<std::string>& ranges, const Filters& filters) {
    for (size_t k = 0; k < vars.size() && k < ranges.size(); ++k) {
        if (k)
            out += " ";
        out += "for ";
        out += vars[k];
        out += " in ";
        out += ranges[k];
        if (const auto& filter = filter_at(filters, k)) {
            out += " if ";
            out += *filter;
        }
    }
}

Header header_line(const Gen& g, const std::vector<std::string>& vars,
                   const std::vector<std::string>& ranges, const Filters& filters) {
    Header h;
    if (vars.size() == 1) {
        h.line = "for " + vars[0] + " in " + ranges[0] + ":";
        return h;
    }

    // A domain that names an earlier loop variable must be evaluated inside
    // that variable's loop, which a product (whose domains are all formed
    // first) cannot do: such headers walk a nested generator instead. Only
    // the texts of the domains are known here, so the dependence is read
    // from them.
    std::vector<std::string> earlier;
    for (size_t k = 0; k < ranges.size() && k < vars.size(); ++k) {
        if (k > 0 && mentions_any_name(ranges[k], earlier)) {
            h.nested = true;
            break;
        }
        earlier.push_back(vars[k]);
    }

    const std::string joined_vars = joined(vars, ", ");
    h.line = "for " + joined_vars + " in ";
    if (h.nested) {
        h.line += "((";
        h.line += joined_vars;
        h.line += ") ";
        append_clauses(h.line, vars, ranges, filters);
        h.line += "):";
        return h;
    }

    g.emit("import itertools  # needed for multi-index forall");
    h.line += "itertools.product(";
    h.line += joined(ranges, ", ");
    h.line += "):";
    return h;
}

ForallLoops forall_loops(const Gen& g, nb::handle iterators, nb::handle current_iterators) {
    ForallLoops found;
    found.names = read_iterators(
        iterators, current_iterators, [](nb::handle) {},
        [&](nb::handle var, nb::handle rng, const node::Names& earlier) {
            found.vars.append(var);
            std::string text;
            if (earlier.empty() || !node::mentions_any(rng, earlier)) {
                text = call::_forall_range_expr(g, rng, current_iterators);
            } else {
                // The earlier variables are in scope, and their domains are
                // recorded as for a body, so that a field read from an earlier
                // tuple variable finds the tuple type of the set it runs over.
                nb::object scope = dict_copy(current_iterators);
                nb::object ranges = ranges_copy(g);
                for (size_t k = 0; k < earlier.size(); ++k) {
                    nb::handle before = PyList_GET_ITEM(found.vars.ptr(), k);
                    if (PyObject_SetItem(scope.ptr(), before.ptr(), before.ptr()) != 0 ||
                        PyObject_SetItem(ranges.ptr(), before.ptr(),
                                         PyList_GET_ITEM(found.ranges.ptr(), k)) != 0)
                        raise_current();
                }
                SlotScope recorded(g, Slot::_active_iterator_ranges, ranges);
                text = call::_forall_range_expr(g, rng, scope);
            }
            found.ranges.append(make_str(text));
            found.texts.push_back(std::move(text));
        });
    return found;
}

std::string forall_header(const Gen& g, const node::Names& vars,
                          const std::vector<std::string>& ranges) {
    if (vars.empty())
        raise_value_error("Forall constraint has no iterators.");
    if (vars.size() == 1 && ranges.empty())
        raise(PyExc_IndexError, "list index out of range");
    return header_line(g, written_loop_variables(g, vars), ranges).line;
}

} // namespace loops

void raise_unsupported_range(nb::handle kind, const char* loop) {
    raise_value_error(
        with_suggestion(concat({"Unsupported range type for ", loop, ": ", text_of(kind)}), kind,
                        nb::make_tuple("range_specifier", "named_range", "named_set",
                                       "named_set_dimension", "indexed_set")));
}

std::string indexed_set_range(const Gen& g, nb::handle rng, nb::handle scope) {
    nb::object name = node::req(rng, "name");
    nb::object dims = node::opt(rng, "dimensions", nb::list());
    nb::dict access;
    access["type"] = "indexed_name";
    access["name"] = name;
    access["dimensions"] = truthy(dims) ? dims : nb::object(nb::list());
    std::string element = call::_expr_indexed_name(g, access, scope, nb::bool_(true));
    // Indexed access already chose between a mapping and a list when the
    // program runs (its text holds the test, which is all that callers of
    // `_expr_indexed_name` may rely on).
    if (element.find(" if isinstance(") != std::string::npos)
        return element;
    // One loop-variable index: the array may be held as a dictionary keyed
    // by the index values, so choose at run time.
    if ((PyList_Check(dims.ptr()) || PyTuple_Check(dims.ptr())) && node::length(dims) == 1) {
        nb::object index = item(dims, nb::int_(0));
        if (node::is(index, Kind::name_reference_index)) {
            std::string array = program_name(name);
            std::string var = scoped_name(g, node::req(index, "name"), scope);
            return concat(
                {"(", array, "[", var, "] if isinstance(", array, ", dict) else ", element, ")"});
        }
    }
    return element;
}

// Every domain is translated in the scope enclosing the forall, except a
// domain that reads an earlier loop variable of the same forall: it is
// translated with the earlier variables in scope, and the header then
// evaluates it inside their loops (see _construct_loop_header).
nb::object impl::_extract_forall_loops(const Gen& g, nb::handle iterators,
                                       nb::handle current_iterators) {
    loops::ForallLoops found = loops::forall_loops(g, iterators, current_iterators);
    return nb::make_tuple(found.vars, found.ranges);
}

std::string impl::_construct_loop_header(const Gen& g, nb::handle loop_vars,
                                         nb::handle loop_ranges) {
    node::Names vars;
    for (nb::handle v : loop_vars)
        vars.push_back(checked_loop_variable(v, vars, nb::none()));
    if (vars.empty())
        raise_value_error("Forall constraint has no iterators.");
    // Only the range texts that the header holds are made (the str of
    // whatever else is given may cost any time).
    std::vector<std::string> ranges;
    for (nb::handle r : loop_ranges) {
        ranges.push_back(str_of(r));
        if (vars.size() == 1)
            break;
    }
    return loops::forall_header(g, vars, ranges);
}

} // namespace zemlo::mip
