// The data lines of the generated program: data tables keyed by index and
// typed sets with their position dicts. Every value goes through the one
// literal writer, straight into the line being built.
#include "data_section/data_section.hpp"

#include "core/literal.hpp"
#include "core/identifiers.hpp"

#include <array>
#include <optional>

namespace zemlo::mip::data {

namespace {

// A dict whose missing keys raise KeyError naming the table: an index
// outside the data (d[i - 1] at the first i, say) stops the program with
// the parameter's name instead of reading some other entry.
constexpr std::array<const char*, 7> kTableClass{{
    "class _DataTable(dict):",
    "    \"\"\"Model data keyed by index; an index outside it is an error naming the data.\"\"\"",
    "    def __init__(self, name, entries):",
    "        super().__init__(entries)",
    "        self.name = name",
    "    def __missing__(self, key):",
    "        raise KeyError(f'{self.name} has no entry for index {key!r}')",
}};

} // namespace

TextBuf open_table(const std::string& name) {
    TextBuf line;
    line += name;
    line += " = _DataTable('";
    line += model_name_of(name); // an identifier: nothing to escape
    line += "', ";
    return line;
}

void emit_table_line(DataRun& run, TextBuf& line, size_t begin, size_t end, int depth) {
    line += ')';
    if (!run.table_class_written) {
        for (const char* text : kTableClass)
            run.g.emit(text);
        run.table_class_written = true;
    }
    run.g.emit_literal(std::move(line), begin, end, depth);
}

void emit_table(DataRun& run, const std::string& name, nb::handle mapping) {
    TextBuf line = open_table(name);
    const size_t begin = line.size();
    append_declaration_literal(line, mapping, name);
    emit_table_line(run, line, begin, line.size(), line.literal_depth);
}

namespace {

// The shared steps of the two writers below: `write` appends the literal,
// `count` gives the entry count for the info record.
// `write` returns the brackets it opens around what the literal writer wrote.
template <typename Write, typename Count>
void write_table_line(DataRun& run, nb::handle name, const char* info_format, bool emitted,
                      Write write, Count count) {
    std::string text = program_name(name);
    TextBuf line = open_table(text);
    const size_t begin = line.size();
    const int around = write(line, text);
    write_parameter_text(run, name, line, begin, around + line.literal_depth, count(), info_format,
                         emitted);
}

} // namespace

void write_parameter_table(DataRun& run, nb::handle name, nb::handle mapping,
                           const char* info_format, bool emitted) {
    check_table(run, name, mapping);
    write_table_line(
        run, name, info_format, emitted,
        [&](TextBuf& line, const std::string& text) {
            append_declaration_literal(line, mapping, text);
            return 0;
        },
        [&] {
            Py_ssize_t n = PyObject_Length(mapping.ptr());
            if (n < 0)
                raise_current();
            return n;
        });
}

void write_parameter_entries(DataRun& run, nb::handle name, EntriesAsTaken& entries,
                             nb::handle table, const char* info_format, bool emitted) {
    // The table's check runs in the walk that writes it, one visit per
    // entry. Its errors come first, as they would from a check made before
    // the writing: an error of the writing itself (a value that cannot be
    // written, a bad name) is raised only once every entry has been checked.
    TableCheck check(run, name, table);
    std::string text;
    try {
        text = program_name(name);
    } catch (nb::python_error&) {
        if (check.active()) {
            entries.each([&](PyObject* k, PyObject* v) {
                check.entry(k, v);
                return true;
            });
            check.finish();
        }
        throw;
    }
    TextBuf line = open_table(text);
    const size_t begin = line.size();
    const size_t count = entries.size();
    std::optional<nb::python_error> failed;
    line += '{';
    size_t i = 0;
    entries.each([&](PyObject* k, PyObject* v) {
        if (check.active())
            check.entry(k, v);
        if (failed) {
            ++i;
            return true;
        }
        try {
            if (i == kSampleItems)
                line.expect(i, count);
            if (i)
                line += ", ";
            append_declaration_literal(line, k, text);
            line += ": ";
            append_declaration_literal(line, v, text);
        } catch (nb::python_error& e) {
            failed.emplace(std::move(e));
        }
        ++i;
        return true;
    });
    if (check.active())
        check.finish();
    if (failed)
        throw std::move(*failed);
    line += '}';
    write_parameter_text(run, name, line, begin, 1 + line.literal_depth,
                         static_cast<Py_ssize_t>(count), info_format, emitted);
}

void write_parameter_text(DataRun& run, nb::handle name, TextBuf& line, size_t begin, int depth,
                          Py_ssize_t count, const char* info_format, bool emitted) {
    const size_t end = line.size();
    if (info_format)
        module_global("logger").attr("info")(info_format, name, nb::int_(count));
    run.record_dict_param(name);
    if (emitted && PySet_Add(run.already_emitted.ptr(), name.ptr()) != 0)
        raise_current();
    emit_table_line(run, line, begin, end, depth);
}

void emit_typed_set(const DataRun& run, const std::string& name, nb::handle elements) {
    // Elements are written as the program's sets hold them (lists as
    // tuples), so that the position dict below can key them.
    TextBuf line;
    line += name;
    line += " = ";
    const size_t begin = line.size();
    line += '[';
    if (!elements.is_none()) {
        nb::object iter = nb::steal(PyObject_GetIter(elements.ptr()));
        if (!iter.is_valid())
            raise_current();
        bool first = true;
        while (PyObject* raw = PyIter_Next(iter.ptr())) {
            nb::object element = nb::steal(raw);
            if (!first)
                line += ", ";
            first = false;
            append_declaration_literal(line, element_as_key(element), name);
        }
        if (PyErr_Occurred())
            raise_current();
    }
    line += ']';
    const size_t end = line.size();
    const int depth = 1 + line.literal_depth;
    run.g.emit_literal(std::move(line), begin, end, depth);
    run.g.emit(concat({name, "_index = {v:i for i,v in enumerate(", name, ")}"}));
}

} // namespace zemlo::mip::data
