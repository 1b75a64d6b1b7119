// The data section: the state of one run of `_generate_data_declarations`
// and the helpers its passes share. Every pass gets the run by reference and
// reads the run's values at the moment it runs. Declarations are looked up
// through find_declaration, which reads the index that generate_code builds
// once per run.
#pragma once

#include "core/mipwright.hpp"

#include <string>
#include <string_view>

namespace zemlo::mip::data {

// ------------------------------------------------------------- run state --

struct DataRun {
    explicit DataRun(Gen gen) : g(gen) {}

    Gen g;
    nb::object data = nb::dict();  // the data dictionary handed to the run (rewritten in place)
    nb::object ast = nb::none();   // the model tree, unchanged
    nb::list declarations;         // the declarations in model order (empty without the key)
    bool has_declarations = false; // the model tree has a `declarations` key

    nb::dict working_data;
    nb::dict working_data_pref;
    nb::dict param_decl_map;
    nb::set already_emitted;
    nb::object dims = nb::none(); // dimension list of the parameter at hand

    // The helper class of named data tables has been written in this run.
    bool table_class_written = false;

    // dict_params.add(name)
    void record_dict_param(nb::handle name) const;
};

// ------------------------------------------------------------ node reading --

bool is_typed_set(nb::handle decl);
bool is_set_of_tuples(nb::handle decl);
// decl.get('dimensions') as a list; a missing or None value is no dimension.
nb::object dimensions_of(nb::handle decl);

// --------------------------------------------------------------- elements --

// A set's value as data holds it: a mapping holding "elements" stands for
// the list under that key.
nb::object unwrap_elements(nb::handle value);

// The elements of a typed set, by the one precedence every reader uses: a
// true inline `value` wins; otherwise the data's entry (None counts as no
// elements), or the inline value when the data has none.
nb::object typed_set_elements(nb::handle decl, nb::handle data);

// TupleSetHelper.get_tuple_set(name, ast, data), the helper looked up as a
// module global at each call.
nb::object lookup_tuple_set(const DataRun& run, nb::handle name, nb::handle data);

// ------------------------------------------------------------ range bounds --

// The two ways a range bound is checked: lenient (a node that is not a
// mapping of a known kind, or an unknown operator, is reported with the
// whole node) and strict (the interpreter's errors for the node's shape, the
// operator reported on its own).
enum class BoundForm { Lenient, Strict };

// The integer value of a range-bound expression (a number, a name looked up
// in `lookup`, or a binop of + - * and floor division /), as a Python int.
nb::object eval_range_bound(nb::handle expr, nb::handle lookup, BoundForm form);

// An integer range, both ends included; its labels are computed, never
// listed.
struct IntRange {
    nb::object start, end; // Python ints
    // end - start + 1 as a Python int (negative for a reversed range).
    nb::object count() const;
    // The label at 0-based position i (< count).
    nb::object label(Py_ssize_t i) const;
};

// -------------------------------------------------------- literal writing --

// Append the literal text of `value`; an object that has no literal form
// raises SemanticError naming the declaration `decl_name`.
void append_literal(std::string& out, nb::handle value, std::string_view decl_name);

// The start of a line that binds `name` to a data table keyed by index:
// name + " = _DataTable('name', ". The caller appends the mapping literal
// and closes with `close_table`. Writes the table class first when this run
// has not written it yet.
std::string open_table(DataRun& run, const std::string& name);
inline void close_table(std::string& line) {
    line += ')';
}
// The line of a data table holding the entries of `mapping`.
void emit_table(DataRun& run, const std::string& name, nb::handle mapping);

// A typed set's two lines: its element list and its position dict.
void emit_typed_set(const DataRun& run, const std::string& name, nb::handle elements);

// ------------------------------------------------------------------ passes --

// The whole section: `_generate_data_declarations(data_dict)`.
void run_data_section(const Gen& g, nb::handle data_dict);

// The definitions pass: tuple types, sets of tuples, arrays of sets of
// tuples, typed sets and arrays of tuple records.
void definitions_pass(DataRun& run);

// The row pass's last two branches: one-dimensional list parameters over a
// named range (and the typed sets met on the way), then over a named set.
// Returns once the entry is finished.
void list_parameter_branches(DataRun& run, nb::handle name, nb::handle value);

// Passes of the parameter data that are not built yet; each does nothing.
void shape_pass(DataRun& run);
void scalar_value_check(DataRun& run);
void nested_list_pass(DataRun& run);
void mapping_pass(DataRun& run);
// True when the entry was written as a set-by-range parameter.
bool set_by_range_branches(DataRun& run, nb::handle name, nb::handle value);

} // namespace zemlo::mip::data
