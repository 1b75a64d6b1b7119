// Decision expressions: names bound to expressions over the decision
// variables. The declarations pass writes them after every other
// declaration, in model order, so that the variables, parameters and sets
// they read stand before them; each is then registered with the variables,
// and every reader of a name (constraints, the objective, later decision
// expressions) reads it as it reads a variable.
//
// A scalar one is one line, NAME = expression. An indexed one is a mapping
// from each key of its dimensions (a value, or a tuple of values for
// several dimensions) to the expression at that key, filled by a loop over
// the dimensions with the index names bound as loop variables, so that the
// lines an expression hoists (auxiliaries of reified comparisons and of
// sums of comparisons) run inside that loop as they do in a forall.
#include "declarations/declarations.hpp"

#include "loops/frames.hpp"
#include "core/model_reading.hpp"
#include "core/program_text.hpp"
#include "loops/loop_scope.hpp"
#include "core/identifiers.hpp"
#include "expressions/expressions.hpp"

#include <vector>
#include "loops/state.hpp"

namespace zemlo::mip {

namespace {

// The expression that defines the decision expression `name`.
nb::object defining_expression(nb::handle decl, const std::string& name) {
    nb::object expression = node::opt(decl, "expression");
    if (expression.is_none())
        raise_value_error("Decision expression '" + name +
                          "' has no 'expression': nothing defines its value");
    return expression;
}

// The first decision expression that `tree` reads and that is not written
// yet (one declared after it, or the one being written), or None.
nb::object unwritten_dexpr(const Gen& g, nb::handle tree, nb::handle written) {
    const bool sequence = PyList_Check(tree.ptr()) || PyTuple_Check(tree.ptr());
    if (!sequence && !is_mapping(tree))
        return nb::none();
    RecursionGuard guard(" while reading a decision expression");
    nb::object children;
    if (sequence) {
        children = nb::steal(PySequence_Tuple(tree.ptr()));
    } else {
        nb::object name = node::identifier_of(tree);
        if (name.is_valid() && declared_as(g, name, kDexprKinds) && !node::contains(written, name))
            return name;
        nb::object found = nb::none();
        node::walk_values(tree, " while reading a decision expression", [&](nb::handle child) {
            found = unwritten_dexpr(g, child, written);
            return !found.is_none();
        });
        return found;
    }
    if (!children.is_valid())
        raise_current();
    for (nb::handle child : children) {
        nb::object found = unwritten_dexpr(g, child, written);
        if (!found.is_none())
            return found;
    }
    return nb::none();
}

// A decision expression may read only those declared before it: a later
// one (or itself) has no value yet where its line runs.
void refuse_unwritten(const Gen& g, nb::handle expression, const std::string& name) {
    nb::object found = unwritten_dexpr(g, expression, g.get(Slot::gurobi_var_map));
    if (found.is_none())
        return;
    if (is_str(found) && utf8(found) == name)
        raise_value_error("Decision expression '" + name + "' is defined in terms of itself");
    raise_value_error("Decision expression '" + name + "' reads the decision expression " +
                      repr_of(found) + ", which is declared after it");
}

void record(const Gen& g, nb::handle name_obj, const std::string& name) {
    g.get(Slot::gurobi_var_map)[name_obj] = make_str(name);
}

} // namespace

void impl::_decl_dexpr(const Gen& g, nb::handle decl) {
    nb::object name_obj = node::req(decl, "name");
    std::string name = model_name(name_obj);
    nb::object expression = defining_expression(decl, name);
    refuse_unwritten(g, expression, name);
    // Translated before the line is written: the lines it hoists stand
    // before it. A comparison is held as its reified binary, a number.
    std::string text = expr::as_number(g, expression, nb::dict());
    const std::string written = program_name(name_obj);
    g.emit(written + " = " + text);
    record(g, name_obj, written);
}

void impl::_decl_dexpr_indexed(const Gen& g, nb::handle decl) {
    nb::object name_obj = node::req(decl, "name");
    std::string name = model_name(name_obj);
    nb::object expression = defining_expression(decl, name);

    nb::object dims = nb::steal(PySequence_List(node::req(decl, "dimensions").ptr()));
    if (!dims.is_valid())
        raise_current();
    const size_t ndims = static_cast<size_t>(PyList_GET_SIZE(dims.ptr()));
    if (ndims == 0)
        raise_value_error("Decision expression '" + name + "' has no dimensions.");
    // One index name per dimension, in the forms of a variable array's.
    node::Names vars;
    nb::list var_objs;
    for (nb::object& var : declared_index_names(decl)) {
        vars.push_back(checked_loop_variable(var, vars, nb::dict()));
        var_objs.append(var);
    }
    if (vars.size() != ndims)
        raise_value_error("Decision expression '" + name + "' has " + std::to_string(ndims) +
                          " dimension" + (ndims == 1 ? "" : "s") + " but " +
                          std::to_string(vars.size()) + " index name" +
                          (vars.size() == 1 ? "" : "s") +
                          "; name the index of each dimension, as in " + name + "[i in I]");
    refuse_unwritten(g, expression, name);

    std::vector<std::string> domains = dimension_domains(g, dims, name_obj);
    const std::string written = program_name(name_obj);
    const std::vector<std::string> var_texts = written_loop_variables(g, vars);
    emit_variable_table(g, "", written, name_obj);
    {
        Blocks blocks(g);
        loops::open_loop(g, blocks, var_texts, domains);

        // While the body is written its index names are loop variables of a
        // written loop, with their domains recorded, as in a forall body.
        nb::object scope = nb::dict();
        nb::list texts;
        for (size_t k = 0; k < ndims; ++k) {
            nb::handle var = PyList_GET_ITEM(var_objs.ptr(), static_cast<Py_ssize_t>(k));
            if (PyObject_SetItem(scope.ptr(), var.ptr(), var.ptr()) != 0)
                raise_current();
            texts.append(make_str(domains[k]));
        }
        loops::WrittenLoop loop(g, var_objs, texts);
        loop.enter();

        std::string text = expr::as_number(g, expression, scope);
        g.emit(written + "[" + joined(var_texts, ", ") + "] = " + text);
    }
    record(g, name_obj, written);
}

} // namespace zemlo::mip
