// Decision variables: scalar variables, variable arrays and their bounds.
#include "declarations/declarations.hpp"

#include "core/containers.hpp"
#include "core/model_reading.hpp"
#include "core/program_text.hpp"
#include "core/literal.hpp"
#include "core/identifiers.hpp"
#include "expressions/expressions.hpp"

#include <nanobind/stl/string.h>

#include <vector>

namespace zemlo::mip {

namespace {

// One dimension of a variable array: the iterable it contributes to the
// index set, and the set it names when it is a named set.
struct Dimension {
    std::string text;
    nb::object set_name; // valid for a named_set_dimension only
};

} // namespace

namespace {

// Whether `value` (data as the model or the data file gives it) holds text
// beyond ASCII anywhere: a str, or one inside a list, tuple, set or dict.
bool holds_non_ascii(nb::handle value) {
    RecursionGuard guard(" in the elements of a set");
    PyObject* v = value.ptr();
    if (PyUnicode_Check(v))
        return !PyUnicode_IS_ASCII(v);
    if (PyDict_Check(v)) {
        PyObject *k, *item_value;
        Py_ssize_t pos = 0;
        while (PyDict_Next(v, &pos, &k, &item_value))
            if (holds_non_ascii(k) || holds_non_ascii(item_value))
                return true;
        return false;
    }
    if (PyList_Check(v) || PyTuple_Check(v) || PyAnySet_Check(v)) {
        nb::object items = nb::steal(PySequence_Tuple(v));
        if (!items.is_valid())
            raise_current();
        for (nb::handle e : items)
            if (holds_non_ascii(e))
                return true;
    }
    return false;
}

} // namespace

bool names_beyond_ascii(const Gen& g, nb::handle array_name, nb::handle dims) {
    if (!PyUnicode_Check(array_name.ptr()) || !PyUnicode_IS_ASCII(array_name.ptr()))
        return true;
    nb::object data = g.data();
    for (nb::handle dim : dims) {
        nb::object set_name = node::opt(dim, "name");
        if (!PyUnicode_Check(set_name.ptr()))
            continue;
        for (nb::object key : {set_name, concat(set_name, nb::str("__map"))})
            if (node::contains(data, key) && holds_non_ascii(item(data, key)))
                return true;
        nb::object decl = find_declaration(g, set_name);
        if (!decl.is_none() && holds_non_ascii(node::opt(decl, "value")))
            return true;
    }
    return false;
}

void name_array_elements(const Gen& g, const std::string& array, nb::handle array_name) {
    // gurobipy's addVars stores an element name beyond ASCII in a form that
    // its own VarName cannot read back; names set one by one read back as
    // given. They are made as addVars makes them: name[k1,k2].
    g.emit("model.setAttr('VarName', list(" + array + ".values()), [" +
           python_literal(concat(array_name, nb::str("["))) +
           " + ','.join(map(str, k if isinstance(k, tuple) else (k,))) + ']' for k in " + array +
           ".keys()])");
}

void refuse_undeclared_set(const Gen& g, nb::handle name) {
    // The program reads the name: a set of the model or of the data.
    if (find_declaration(g, name).is_none() && !node::contains(g.data(), name))
        raise_no_set(g, name);
}

namespace {

// ValueError when the bound `key` ("start" or "end") of `dim`, the
// dimension at `position` of the array `array_name`, reads a decision
// variable: the array's index set is formed before the model is solved (and
// a bound that counts comparisons over the array itself would expand
// without end).
void refuse_variable_in_bound(const Gen& g, nb::handle dim, Key key, size_t position,
                              nb::handle array_name) {
    nb::object bound = node::opt(dim, key);
    if (bound.is_none() || node_kind(bound) == Kind::number)
        return;
    expr::refuse_decision_variable(g, bound, nb::dict(),
                                   std::string(key.text()[0] == 's' ? "The start" : "The end") +
                                       " of dimension " + std::to_string(position + 1) + " of '" +
                                       model_name(array_name) + "'");
}

void refuse_variable_in_dimension(const Gen& g, nb::handle dim, size_t position,
                                  nb::handle array_name) {
    if (!node::is_any(dim, {Kind::range_index, Kind::named_range_dimension}))
        return;
    refuse_variable_in_bound(g, dim, "start", position, array_name);
    refuse_variable_in_bound(g, dim, "end", position, array_name);
}

Dimension dimension_of(const Gen& g, nb::handle dim, nb::handle array_name, size_t position) {
    refuse_variable_in_dimension(g, dim, position, array_name);
    nb::object kind = node::req(dim, "type");
    const Kind k = node::kind_of(kind);
    if (k == Kind::range_index) {
        std::string start = symbolic_text(g, node::req(dim, "start"), nb::dict());
        std::string end = symbolic_text(g, node::req(dim, "end"), nb::dict());
        return {"range(" + start + ", " + end + " + 1)", nb::object()};
    }
    if (k == Kind::named_range_dimension) {
        nb::object name = node::req(dim, "name");
        std::string text = program_name(name);
        nb::object range = find_declaration(g, name, {Kind::range_declaration_inline});
        // A dimension that names a declared set (and no range) iterates the set.
        if (range.is_none() && !find_declaration(g, name, kSetKinds).is_none())
            return {text, nb::object()};
        // A range that only the data gives: from the dimension's start (the
        // range's own when absent) to the range's end.
        if (range.is_none()) {
            if (std::optional<DataRange> given = data_only_range(g, name)) {
                std::string start = node::has(dim, "start")
                                        ? symbolic_text(g, node::req(dim, "start"), nb::dict())
                                        : str_of(given->start);
                return {"range(" + start + ", " + str_of(given->end) + " + 1)", nb::object()};
            }
        }
        // The program reads the name: a range of the model or of the data.
        if (range.is_none() && !node::contains(g.data(), name) &&
            find_declaration(g, name).is_none())
            raise_no_range_or_set(g, name);
        // Without a start of its own the dimension starts where the declared
        // range does (1 for a range that is not declared inline).
        std::string start = "1";
        if (node::has(dim, "start")) {
            start = symbolic_text(g, node::req(dim, "start"), nb::dict());
        } else if (!range.is_none()) {
            // (As the range's own declaration refuses it, which may come
            // later in the model.)
            expr::refuse_decision_variable(g, node::opt(range, "start"), nb::dict(),
                                           "The start of range '" + model_name(name) + "'");
            start = symbolic_text(g, node::req(range, "start"), nb::dict());
        }
        return {"range(" + start + ", " + text + " + 1)", nb::object()};
    }
    if (k == Kind::named_set_dimension) {
        nb::object name = node::req(dim, "name");
        refuse_undeclared_set(g, name);
        return {program_name(name), name};
    }
    raise_value_error(with_suggestion(
        "Unsupported dimension type in declaration for " + text_of(array_name) + ": " +
            text_of(kind),
        kind, nb::make_tuple("range_index", "named_range_dimension", "named_set_dimension")));
}

std::string index_argument(const std::vector<std::string>& texts) {
    if (texts.size() < 2)
        return texts.empty() ? std::string() : texts.front();
    std::string out = "itertools.product(";
    for (size_t i = 0; i < texts.size(); ++i) {
        if (i)
            out += ", ";
        out += texts[i];
    }
    out += ")";
    return out;
}

// The dimensions of a declaration as a list (at least one), or ValueError.
nb::object checked_dimensions(nb::handle decl, const std::string& name) {
    nb::object dims = nb::steal(PySequence_List(node::req(decl, "dimensions").ptr()));
    if (!dims.is_valid())
        raise_current();
    if (PyList_GET_SIZE(dims.ptr()) == 0)
        raise_value_error("Variable array '" + name + "' has no dimensions.");
    return dims;
}

// ------------------------------------------------------------------ bounds --

// A bound that varies with the array's own index names, written as a
// mapping from each key of the array to the bound of that element.
std::string per_key_bound(const Gen& g, nb::handle decl, nb::handle expr,
                          const std::vector<nb::object>& iterators) {
    nb::object name = node::req(decl, "name");
    nb::object dims = nb::steal(PySequence_List(node::opt(decl, "dimensions", nb::list()).ptr()));
    if (!dims.is_valid())
        raise_current();
    size_t ndims = static_cast<size_t>(PyList_GET_SIZE(dims.ptr()));
    if (ndims == 0 || ndims != iterators.size())
        raise_value_error("Bound of '" + str_of(name) +
                          "' refers to index names that do not match its dimensions.");
    std::vector<std::string> texts;
    std::string targets;
    nb::dict scope;
    for (size_t i = 0; i < ndims; ++i) {
        texts.push_back(dimension_of(g, PyList_GET_ITEM(dims.ptr(), i), name, i).text);
        if (i)
            targets += ", ";
        targets += loop_variable_name(g, iterators[i]);
        scope[iterators[i]] = iterators[i];
    }
    std::string value = symbolic_text(g, expr, scope);
    std::string key = ndims == 1 ? targets : "(" + targets + ")";
    return "{" + key + ": " + value + " for " + targets + " in " + index_argument(texts) + "}";
}

// Whether the array `bound_name` is declared over one dimension whose index
// set is known to differ from the dimension `dim` of the variable array.
bool declared_over_other_domain(const Gen& g, nb::handle bound_name, nb::handle dim) {
    nb::object bound_decl = call::_find_declaration_by_name(g, bound_name);
    if (bound_decl.is_none())
        return false;
    nb::object bound_dims = node::opt(bound_decl, "dimensions");
    if (!PyList_Check(bound_dims.ptr()) || PyList_GET_SIZE(bound_dims.ptr()) != 1)
        return false;
    // Held before the own dimension is read: reading it runs name
    // comparisons, user code that may empty the list.
    nb::object other_dim = nb::borrow(PyList_GET_ITEM(bound_dims.ptr(), 0));
    Domain own = dimension_domain(g, dim);
    Domain other = dimension_domain(g, other_dim);
    return own.kind != Domain::Unknown && other.kind != Domain::Unknown && !same_domain(own, other);
}

std::string bound_text(const Gen& g, nb::handle decl, nb::handle expr,
                       const std::vector<nb::object>& iterators, nb::handle iterator_list) {
    // Whole-array shortcut: a one-dimensional array bounded by another array
    // indexed by the array's own index name takes that array whole, unless
    // that array is declared over another index set (its entries would then
    // not line up with the variables).
    if (node::is(expr, Kind::indexed_name) && iterators.size() == 1) {
        nb::object idx = node::opt(expr, "dimensions", nb::list());
        // Without dimensions of its own the array has the one dimension its
        // one index name runs over.
        nb::object dims = node::opt(decl, "dimensions");
        Py_ssize_t nidx = PyObject_Size(idx.ptr());
        if (nidx < 0)
            raise_current();
        Py_ssize_t ndims = nidx == 1 && !dims.is_none() ? PyObject_Size(dims.ptr()) : 1;
        if (ndims < 0)
            raise_current();
        if (nidx == 1 && ndims == 1) {
            nb::object dim = item(idx, nb::int_(0));
            if (node::is(dim, Kind::name_reference_index) &&
                py_equals(node::opt(dim, "name"), iterators[0])) {
                nb::object bound_name = node::req(expr, "name");
                std::string text = program_name(bound_name);
                if (dims.is_none() ||
                    !declared_over_other_domain(g, bound_name, item(dims, nb::int_(0))))
                    return text;
            }
        }
    }
    if (!iterators.empty() && node::mentions_any(expr, node::names_of(iterator_list)))
        return per_key_bound(g, decl, expr, iterators);
    return symbolic_text(g, expr, nb::dict());
}

} // namespace
std::string impl::_decl_dvar_bound_args(const Gen& g, nb::handle decl) {
    std::vector<nb::object> iterators;
    nb::list iterator_list;
    nb::dict scope;
    for (nb::object& it : declared_index_names(decl)) {
        iterators.push_back(it);
        iterator_list.append(it);
        if (PyObject_SetItem(scope.ptr(), it.ptr(), it.ptr()) != 0)
            raise_current();
    }
    // A bound is a value the model is built with: no decision variable, and
    // no decision expression (written after the variables).
    for (Key which : {Key("lower_bound"), Key("upper_bound")})
        if (node::has(decl, which))
            expr::refuse_odd_number(g, node::req(decl, which), true, scope);
    for (Key which : {Key("lower_bound"), Key("upper_bound")})
        if (node::has(decl, which))
            expr::refuse_decision_variable(
                g, node::req(decl, which), scope,
                std::string(which.text()[0] == 'l' ? "The lower bound" : "The upper bound") +
                    " of decision variable '" + str_of(node::opt(decl, "name")) + "'");
    std::string out;
    if (node::has(decl, "lower_bound"))
        out +=
            ", lb=" + bound_text(g, decl, node::req(decl, "lower_bound"), iterators, iterator_list);
    if (node::has(decl, "upper_bound"))
        out +=
            ", ub=" + bound_text(g, decl, node::req(decl, "upper_bound"), iterators, iterator_list);
    return out;
}

namespace {

// --------------------------------------------------------------- variables --

struct VarType {
    const char* vtype;      // the vtype argument, or nullptr
    const char* default_lb; // the lower bound without an explicit one
    bool bounds;            // whether bound arguments are written
};

VarType var_type_of(nb::handle var_type, bool scalar) {
    if (str_equals(var_type, "boolean"))
        return {"GRB.BINARY", "", scalar};
    if (str_equals(var_type, "int+"))
        return {"GRB.INTEGER", ", lb=0", true};
    if (str_equals(var_type, "int"))
        return {"GRB.INTEGER", ", lb=-GRB.INFINITY", true};
    if (str_equals(var_type, "float+"))
        return {"GRB.CONTINUOUS", ", lb=0", true};
    if (str_equals(var_type, "float"))
        return {"GRB.CONTINUOUS", ", lb=-GRB.INFINITY", true};
    return {nullptr, "", true};
}

} // namespace

void check_var_type(nb::handle var_type, std::string_view name) {
    // The five types of the modelling language; any other (a misspelling,
    // or a word of another language such as "integer") is refused rather
    // than written as a variable of the solver's default type.
    for (const char* known : {"boolean", "int", "int+", "float", "float+"})
        if (str_equals(var_type, known))
            return;
    std::string message = "Unknown variable type " + repr_of(var_type) + " of decision variable '" +
                          std::string(name) + "': expected boolean, int, int+, float or float+";
    // The names other modelling tools give these types first; the nearest
    // type otherwise.
    static constexpr std::pair<const char*, const char*> kMeant[] = {
        {"binary", "boolean"}, {"integer", "int"}, {"continuous", "float"}, {"real", "float"}};
    for (const auto& [spelled, meant] : kMeant)
        if (str_equals(var_type, spelled))
            raise_value_error(concat({message, ". Did you mean '", meant, "'?"}));
    raise_value_error(with_suggestion(std::move(message), var_type,
                                      nb::make_tuple("boolean", "int", "int+", "float", "float+")));
}

void impl::_decl_dvar(const Gen& g, nb::handle decl) {
    nb::object name_obj = node::req(decl, "name");
    std::string name = program_name(name_obj);
    // A missing type is refused as an unknown one is (it reads as None).
    nb::object var_type = node::opt(decl, "var_type");
    check_var_type(var_type, model_name(name_obj));
    VarType vt = var_type_of(var_type, true);
    bool has_lb = node::has(decl, "lower_bound");
    std::string bound_args;
    // A scalar variable keeps the bounds it is declared with.
    if (has_lb || node::has(decl, "upper_bound"))
        bound_args = call::_decl_dvar_bound_args(g, decl);

    std::string line = name + " = model.addVar(";
    if (vt.vtype) {
        line += "vtype=";
        line += vt.vtype;
        line += ", ";
    }
    line += "name=" + python_literal(name_obj);
    if (!has_lb)
        line += vt.default_lb;
    line += bound_args;
    line += ")";
    g.emit(line);
    g.get(Slot::gurobi_var_map)[name_obj] = make_str(name);
}

void refuse_decision_variable_in_dimensions(const Gen& g, nb::handle decl) {
    if (!is_mapping(decl))
        return;
    nb::object dims = node::opt(decl, "dimensions");
    if (!PyList_Check(dims.ptr()) && !PyTuple_Check(dims.ptr()))
        return;
    nb::object name = node::opt(decl, "name");
    nb::object items = nb::steal(PySequence_Tuple(dims.ptr()));
    if (!items.is_valid())
        raise_current();
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(items.ptr()); ++i)
        refuse_variable_in_dimension(g, PyTuple_GET_ITEM(items.ptr(), i), static_cast<size_t>(i),
                                     name);
}

std::vector<std::string> dimension_domains(const Gen& g, nb::handle dims, nb::handle array_name) {
    std::vector<std::string> domains;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(dims.ptr()); ++i) {
        nb::handle dim = PyList_GET_ITEM(dims.ptr(), i);
        Dimension d = dimension_of(g, dim, array_name, static_cast<size_t>(i));
        if (d.set_name.is_valid()) {
            nb::object keys = module_global("TupleSetHelper")
                                  .attr("get_tuple_set")(d.set_name, g.ast(), g.data());
            nb::object emitted = g.made<nb::set>(Slot::_emitted_tuple_sets);
            int r = PySequence_Contains(emitted.ptr(), d.set_name.ptr());
            if (r < 0)
                raise_current();
            if (!r) {
                g.emit(d.text + " = " + declaration_literal(keys, d.text));
                emitted.attr("add")(d.set_name);
            }
        }
        domains.push_back(std::move(d.text));
    }
    return domains;
}

void impl::_decl_dvar_indexed(const Gen& g, nb::handle decl) {
    nb::object name_obj = node::req(decl, "name");
    std::string name = program_name(name_obj);
    nb::object var_type = node::opt(decl, "var_type");
    check_var_type(var_type, model_name(name_obj));
    nb::object dims = checked_dimensions(decl, model_name(name_obj));

    std::string bound_args = call::_decl_dvar_bound_args(g, decl);
    bool has_lb = node::has(decl, "lower_bound");

    std::vector<std::string> range_args = dimension_domains(g, dims, name_obj);

    VarType vt = var_type_of(var_type, false);
    std::string line = name + " = model.addVars(" + index_argument(range_args);
    if (vt.vtype) {
        line += ", vtype=";
        line += vt.vtype;
    }
    line += ", name=" + python_literal(name_obj);
    if (!has_lb)
        line += vt.default_lb;
    if (vt.bounds)
        line += bound_args;
    line += ")";
    emit_variable_table(g, line, name, name_obj);
    if (names_beyond_ascii(g, name_obj, dims))
        name_array_elements(g, name, name_obj);
    g.get(Slot::gurobi_var_map)[name_obj] = make_str(name);
}

} // namespace zemlo::mip
