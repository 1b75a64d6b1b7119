// Parameters: inline values, inline values over a set, and data from the
// data file.
#include "declarations/declarations.hpp"

#include "core/model_reading.hpp"
#include "core/literal.hpp"
#include "core/identifiers.hpp"
#include "expressions/expressions.hpp"

namespace zemlo::mip {

namespace {

// `name` = value, for the parameter `name` of the model.
void write_value(const Gen& g, nb::handle name, nb::handle value) {
    g.emit(program_name(name) + " = " + declaration_literal(value, model_name(name)));
}

} // namespace
void impl::_decl_parameter_inline(const Gen& g, nb::handle decl) {
    nb::object name_obj = node::req(decl, "name");
    std::string name = model_name(name_obj);
    nb::object value = node::req(decl, "value");
    // A value given as an expression (int m = n + 1;) is written as the
    // expression's text; it is data, so it may read no decision variable.
    if (node::is_expression_value(value)) {
        expr::refuse_decision_variable(g, value, nb::dict(), "Parameter '" + name + "'");
        g.emit(program_name(name_obj) + " = " + call::_traverse_expression(g, value, nb::dict()));
        return;
    }
    write_value(g, name_obj, value);
}

namespace {

// A key of a parameter over a set: a tuple element as it is, a list as the
// tuple of its items, and a plain element as itself, so that the mapping is
// keyed the way indexed access looks its entries up.
nb::object key_of(nb::handle element) {
    if (PyTuple_Check(element.ptr()))
        return nb::borrow(element);
    if (PyList_Check(element.ptr())) {
        nb::object t = nb::steal(PySequence_Tuple(element.ptr()));
        if (!t.is_valid())
            raise_current();
        return t;
    }
    return nb::borrow(element);
}

} // namespace
void impl::_decl_parameter_inline_indexed(const Gen& g, nb::handle decl) {
    nb::object name_obj = node::req(decl, "name");
    std::string name = model_name(name_obj);
    nb::object dims = node::opt(decl, "dimensions", nb::list());
    Py_ssize_t ndims = PyObject_Size(dims.ptr());
    if (ndims < 0)
        raise_current();
    if (ndims == 1) {
        nb::object dim = item(dims, nb::int_(0));
        if (node::kind_of(node::req(dim, "type")) == Kind::named_set_dimension) {
            nb::object set_name = node::req(dim, "name");
            nb::object keys =
                module_global("TupleSetHelper").attr("get_tuple_set")(set_name, g.ast(), g.data());
            if (truthy(keys)) {
                nb::list tuple_keys;
                for (nb::handle element : keys)
                    tuple_keys.append(key_of(element));
                nb::object vals = node::opt(decl, "value");
                if (!truthy(vals))
                    vals = nb::list();
                Py_ssize_t nvals = PyObject_Size(vals.ptr());
                if (nvals < 0)
                    raise_current();
                Py_ssize_t nkeys = PyList_GET_SIZE(tuple_keys.ptr());
                if (nvals != nkeys)
                    raise_semantic("Parameter '" + name + "' length " + std::to_string(nvals) +
                                   " does not match index set '" + str_of(set_name) + "' length " +
                                   std::to_string(nkeys) + ".");
                nb::dict param;
                for (Py_ssize_t i = 0; i < nvals; ++i)
                    param[PyList_GET_ITEM(tuple_keys.ptr(), i)] = item(vals, nb::int_(i));
                write_value(g, name_obj, param);
                // The program holds a mapping under this name: the data copy
                // says so, so that element reads address it by key.
                if (PyObject_SetItem(g.data().ptr(), name_obj.ptr(), param.ptr()) != 0)
                    raise_current();
                return;
            }
        }
    }
    write_value(g, name_obj, node::req(decl, "value"));
}

namespace {

// A parameter whose value comes from the data file.
void write_from_data(const Gen& g, nb::handle decl) {
    nb::object name_obj = node::req(decl, "name");
    model_name(name_obj); // ValueError for a name that is no identifier, first
    if (!node::contains(g.data(), name_obj))
        raise_missing_parameter(g, decl);
    write_value(g, name_obj, item(g.data(), name_obj));
}

} // namespace
void impl::_decl_parameter_external(const Gen& g, nb::handle decl) {
    write_from_data(g, decl);
}

void impl::_decl_parameter_external_explicit(const Gen& g, nb::handle decl) {
    write_from_data(g, decl);
}

void impl::_decl_parameter_external_indexed(const Gen& g, nb::handle decl) {
    call::_decl_parameter_external(g, decl);
}

void impl::_decl_parameter_external_explicit_indexed(const Gen& g, nb::handle decl) {
    call::_decl_parameter_external_explicit(g, decl);
}

} // namespace zemlo::mip
