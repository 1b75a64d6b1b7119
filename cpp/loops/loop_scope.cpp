#include "loops/loop_scope.hpp"

#include "core/identifiers.hpp"
#include "core/model_reading.hpp"

namespace zemlo::mip {

namespace {

// `name in current_iterators`; a scope of None is an empty one.
bool in_scope(nb::handle current_iterators, nb::handle name) {
    return !current_iterators.is_none() && node::contains(current_iterators, name);
}

} // namespace

std::string checked_loop_variable(nb::handle var, const node::Names& earlier,
                                  nb::handle current_iterators) {
    std::string text = model_name(var);
    if (node::in_names(earlier, text))
        raise_value_error("Loop variable '" + text +
                          "' is repeated in one loop header; give each loop its own variable");
    if (in_scope(current_iterators, var))
        raise_value_error("Loop variable '" + text +
                          "' is already the variable of an enclosing loop; give the inner loop "
                          "its own variable");
    return text;
}

std::vector<std::string> written_loop_variables(const Gen& g, const node::Names& vars) {
    std::vector<std::string> texts;
    texts.reserve(vars.size());
    for (const std::string& var : vars)
        texts.push_back(loop_variable_name(g, make_str(var)));
    return texts;
}

node::Names checked_loop_variables(nb::handle iterators, nb::handle current_iterators) {
    node::Names names;
    nb::object entries = nb::steal(PySequence_Tuple(iterators.ptr()));
    if (!entries.is_valid())
        raise_current();
    for (nb::handle entry : entries)
        names.push_back(
            checked_loop_variable(node::req(entry, "iterator"), names, current_iterators));
    return names;
}

namespace {

// Whether `name` (a str not in scope) is known to the program: a declared
// name or a data entry; a loop variable of another place is refused here.
bool known_outside_loops(const Gen& g, nb::handle name) {
    // Declared names first: outside a run their lookup is the cheaper one.
    if (!find_declaration(g, name).is_none() || node::contains(g.data(), name))
        return true;
    if (!is_model_loop_variable(g, name))
        return false;
    raise_value_error("Loop variable '" + std::string(utf8(name)) +
                      "' is used outside the loop over it; only the loops that enclose this "
                      "place are in scope");
}

// The names a reader of the model could have meant at a place with loop
// scope `current_iterators`.
nb::list names_in_scope(const Gen& g, nb::handle current_iterators) {
    nb::list names;
    auto add_keys = [&](nb::handle mapping) {
        if (!mapping.is_valid() || !is_mapping(mapping))
            return;
        for (nb::handle k : mapping)
            names.append(k);
    };
    if (!current_iterators.is_none())
        add_keys(current_iterators);
    add_keys(g.get_or(Slot::gurobi_var_map, nb::none()));
    add_keys(g.data());
    nb::object ast = g.get_or(Slot::ast, nb::none());
    nb::object decls = is_mapping(ast) ? node::opt(ast, "declarations") : nb::none();
    if (PyList_Check(decls.ptr()))
        for (nb::handle decl : decls)
            if (is_mapping(decl))
                names.append(node::opt(decl, "name"));
    return names;
}

} // namespace

void refuse_stale_loop_variable(const Gen& g, nb::handle name, nb::handle current_iterators) {
    if (!PyUnicode_Check(name.ptr()) || in_scope(current_iterators, name))
        return;
    known_outside_loops(g, name);
}

void refuse_unknown_name(const Gen& g, nb::handle name, nb::handle current_iterators) {
    if (!PyUnicode_Check(name.ptr()) || in_scope(current_iterators, name))
        return;
    if (!known_outside_loops(g, name))
        raise_undeclared(g, name, current_iterators);
    // The program holds only declared data.
    if (find_declaration(g, name).is_none())
        raise_undeclared_data(name, item(g.data(), name));
}

void raise_undeclared(const Gen& g, nb::handle name, nb::handle current_iterators) {
    raise_value_error(with_suggestion("Undeclared variable or unhandled context: " + text_of(name),
                                      name, names_in_scope(g, current_iterators)));
}

} // namespace zemlo::mip
