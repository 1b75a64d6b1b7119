// The data section: writes the data that needs reshaping as Python literals,
// after the fixed prologue and before the model is created. One run is a
// fixed sequence of passes over the declarations and the data dictionary;
// the dictionary handed in is rewritten in place where a pass says so, and
// later steps of generate_code read it in that state.
#include "data_section/data_section.hpp"

#include <vector>

namespace zemlo::mip::data {

namespace {

void store(nb::handle mapping, nb::handle k, nb::handle value) {
    if (PyObject_SetItem(mapping.ptr(), k.ptr(), value.ptr()) != 0)
        raise_current();
}

// The model tree's declarations, when it has the key.
void read_declarations(DataRun& run) {
    run.ast = run.g.get_or(Slot::ast, nb::none());
    if (run.ast.is_none() || !is_mapping(run.ast) || !node::has(run.ast, "declarations"))
        return;
    run.has_declarations = true;
    nb::object decls = node::req(run.ast, "declarations");
    if (decls.is_none())
        return;
    nb::object snapshot = nb::steal(PySequence_List(decls.ptr()));
    if (!snapshot.is_valid())
        raise_current();
    run.declarations = nb::borrow<nb::list>(snapshot);
}

// A set of tuples given as a list is held as {"elements": list} from here on,
// by the passes below and by every later reader of the data.
void rewrap_sets_of_tuples(DataRun& run) {
    for (nb::handle decl : run.declarations) {
        run.where->at(-1, decl);
        nb::object kind = node::opt(decl, "type");
        const Kind k = node::kind_of(kind);
        if (k != Kind::set_of_tuples && k != Kind::set_of_tuples_external)
            continue;
        nb::object name = node::opt(decl, "name");
        if (!node::contains(run.data, name))
            continue;
        nb::object value = item(run.data, name);
        if (!PyList_Check(value.ptr()))
            continue;
        nb::dict wrapped;
        wrapped["elements"] = value;
        store(run.data, name, wrapped);
    }
}

// <name> of a key "<name>__map", or an invalid object for any other key.
nb::object map_base(nb::handle k) {
    if (!PyUnicode_Check(k.ptr()))
        return {};
    const Py_ssize_t n = PyUnicode_GetLength(k.ptr());
    nb::str suffix("__map");
    if (n < 5 || PyUnicode_Tailmatch(k.ptr(), suffix.ptr(), 0, n, 1) != 1)
        return {};
    nb::object base = nb::steal(PyUnicode_Substring(k.ptr(), 0, n - 5));
    if (!base.is_valid())
        raise_current();
    return base;
}

// An entry "<name>__map" stands in for <name> for every reader of the data,
// whatever the form of either value; <name> is added where the data lacks it.
void apply_map_overrides(DataRun& run) {
    if (!PyDict_Check(run.data.ptr()))
        return; // the working data's copy reports data that is no mapping
    for (const DictEntry& entry : dict_entry_pairs(run.data)) {
        nb::handle k = entry.key;
        run.where->at(-1, k);
        nb::object base = map_base(k);
        if (base.is_valid())
            store(run.data, base, entry.value);
    }
}

// The data plus the inline values the data lacks. A typed set's true inline
// value wins over its data here too, as it does wherever the set is written.
void build_working_data(DataRun& run) {
    // dict(data), with the interpreter's errors for data that is no mapping.
    nb::object copy =
        nb::steal(PyObject_CallOneArg(reinterpret_cast<PyObject*>(&PyDict_Type), run.data.ptr()));
    if (!copy.is_valid())
        raise_current();
    run.working_data = nb::borrow<nb::dict>(copy);
    for (nb::handle decl : run.declarations) {
        run.where->at(-1, decl);
        nb::object kind = node::opt(decl, "type");
        const Kind k = node::kind_of(kind);
        bool typed = k == Kind::typed_set || k == Kind::typed_set_external;
        if (!typed && k != Kind::parameter_inline && k != Kind::parameter_inline_indexed)
            continue;
        nb::object name = node::req(decl, "name");
        nb::object value = node::opt(decl, "value");
        if ((typed && truthy(value)) ||
            (!node::contains(run.working_data, name) && !value.is_none()))
            store(run.working_data, name, value);
    }
}

// The working data in which an entry "<name>__map" stands in for <name>.
void build_preferred_data(DataRun& run) {
    nb::object copy = nb::steal(PyDict_Copy(run.working_data.ptr()));
    if (!copy.is_valid())
        raise_current();
    run.working_data_pref = nb::borrow<nb::dict>(copy);
    nb::object keys = nb::steal(PyDict_Keys(run.working_data.ptr()));
    if (!keys.is_valid())
        raise_current();
    for (nb::handle k : keys) {
        if (!PyUnicode_Check(k.ptr()))
            continue;
        run.where->at(-1, k);
        nb::object base = map_base(k);
        if (base.is_valid())
            store(run.working_data_pref, base, item(run.working_data, k));
    }
}

void build_param_decl_map(DataRun& run) {
    run.param_decl_map = nb::dict();
    for (nb::handle decl : run.declarations) {
        run.where->at(-1, decl);
        if (kParameterKinds.has(node::opt(decl, "type")))
            store(run.param_decl_map, node::req(decl, "name"), decl);
    }
}

// The last pass: each entry of the preferred data in order, through the
// set-by-range branches and then the one-dimensional list branches.
void row_pass(DataRun& run) {
    for (const DictEntry& entry : dict_entry_pairs(run.working_data_pref)) {
        const nb::object& name = entry.key;
        const nb::object& value = entry.value;
        run.where->at(-1, name);
        if (node::contains(run.already_emitted, name))
            continue;
        if (set_by_range_branches(run, name, value))
            continue;
        list_parameter_branches(run, name, value);
    }
}

} // namespace

void run_data_section(const Gen& g, nb::handle data_dict) {
    DataRun run{g};
    // Each pass has a frame of its own, in which it names the entry or the
    // declaration it is at, for the note of an error it raises.
    auto pass = [&](auto&& step) {
        within(g, Where::Kind::DataSection, [&](Where& here) {
            run.where = &here;
            step(run);
        });
    };
    module_global("logger").attr("debug")("Entering _generate_data_declarations");
    if (!data_dict.is_none())
        run.data = nb::borrow(data_dict);
    pass(read_declarations);

    pass(plain_data_pass);
    pass(apply_map_overrides);
    pass(range_bound_values);
    pass(rewrap_sets_of_tuples);
    pass(set_element_check);
    pass(set_data_check);
    pass(shape_pass);
    run.g.set(Slot::dict_params, nb::set());
    pass(definitions_pass);
    pass(build_working_data);
    pass(build_preferred_data);
    run.g.emit("# Data from .dat file");
    pass(build_param_decl_map);
    pass(scalar_value_check);
    run.already_emitted = nb::set();
    pass(nested_list_pass);
    pass(mapping_pass);
    pass(definitions_pass);
    pass(row_pass);
    keep_odd_data(run);
}

} // namespace zemlo::mip::data

namespace zemlo::mip {

void impl::_generate_data_declarations(const Gen& g, nb::handle data_dict) {
    data::run_data_section(g, data_dict);
}

} // namespace zemlo::mip
