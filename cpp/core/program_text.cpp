// Text of the generated program: see program_text.hpp.
#include "core/program_text.hpp"

#include "core/literal.hpp"

namespace zemlo::mip {

namespace {

bool is_ident_byte(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c >= 0x80;
}

} // namespace

bool mentions_any_name(std::string_view text, const std::vector<std::string>& names) {
    size_t i = 0, n = text.size();
    while (i < n) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\'' || c == '"') {
            // Skip a string literal (the generated texts hold only one-line
            // literals written by repr).
            char quote = text[i++];
            while (i < n && text[i] != quote)
                i += text[i] == '\\' ? 2 : 1;
            ++i;
            continue;
        }
        if (!is_ident_byte(c)) {
            ++i;
            continue;
        }
        size_t start = i;
        while (i < n && is_ident_byte(static_cast<unsigned char>(text[i])))
            ++i;
        if (text[start] >= '0' && text[start] <= '9')
            continue; // a number such as 1e5
        std::string_view word = text.substr(start, i - start);
        for (const std::string& name : names)
            if (word == name)
                return true;
    }
    return false;
}

std::string name_expr(const Gen& g, nb::handle base_prefix, const char* suffix) {
    return call::_format_name_expr(g, base_prefix, nb::str(suffix));
}

void emit_lines(const Gen& g, std::string_view text) {
    size_t start = 0;
    while (true) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            g.emit(text.substr(start));
            return;
        }
        g.emit(text.substr(start, end - start));
        start = end + 1;
    }
}

namespace {

// gurobipy's container of variables, whose missing keys raise KeyError
// naming the array. Only a miss reaches __missing__: a present key is read
// as from the plain container.
constexpr const char* kVariableTableClass[] = {
    "class _VarTable(gp.tupledict):",
    "    \"\"\"Variables keyed by index; an index outside them is an error naming them.\"\"\"",
    "    def __missing__(self, key):",
    "        raise KeyError(f'{self.name} has no entry for index {key!r}')",
};

} // namespace

void emit_variable_table(const Gen& g, std::string_view line, std::string_view program_name,
                         nb::handle model_name) {
    if (!g.has(Slot::_variable_table_written)) {
        for (const char* text : kVariableTableClass)
            g.emit(text);
        g.set(Slot::_variable_table_written, nb::bool_(true));
    }
    std::string name(program_name);
    if (line.empty()) {
        g.emit(name + " = _VarTable()");
        g.emit(name + ".name = " + python_literal(model_name));
        return;
    }
    g.emit(line);
    g.emit(name + ".__class__, " + name + ".name = _VarTable, " + python_literal(model_name));
}

} // namespace zemlo::mip
