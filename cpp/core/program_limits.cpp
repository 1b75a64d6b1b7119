#include "core/program_limits.hpp"

#include "core/source_text.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace zemlo::mip {

namespace {

inline bool is_word(Py_UCS4 c) {
    return c == '_' || (c < 128 && Py_UNICODE_ISALNUM(c));
}

// A header keyword whose body the compiler counts as a nested block.
bool opens_block(std::string_view word) {
    switch (word.size()) {
    case 3:
        return word == "for" || word == "try";
    case 4:
        return word == "with";
    case 5:
        return word == "while" || word == "async";
    case 6:
        return word == "except";
    case 7:
        return word == "finally";
    default:
        return false;
    }
}

// A header keyword whose body starts a new code object (blocks count anew).
bool opens_scope(std::string_view word) {
    return (word.size() == 3 && word == "def") || (word.size() == 5 && word == "class");
}

struct Level {
    Py_ssize_t column;
    bool block;
    bool scope;
};

// A character the scan below acts on outside strings and comments.
constexpr bool matters_slow(Py_UCS4 c) {
    return c == '#' || c == '\'' || c == '"' || c == '(' || c == '[' || c == '{' || c == ')' ||
           c == ']' || c == '}' || c == '\\' || c == '\n';
}

struct MattersTable {
    bool ascii[128] = {};
    constexpr MattersTable() {
        for (int c = 0; c < 128; ++c)
            ascii[c] = matters_slow(static_cast<Py_UCS4>(c));
    }
};
constexpr MattersTable kMatters{};

inline bool matters(Py_UCS4 c) {
    return c < 128 && kMatters.ascii[c];
}

[[noreturn]] void raise_brackets_too_deep(int depth) {
    raise_value_error("The generated program would nest brackets " + std::to_string(depth) +
                      " levels deep; Python compiles at most " + std::to_string(kMaxBracketDepth) +
                      " levels of nested parentheses, brackets and braces (an "
                      "expression or a data value nested too deeply)");
}

// The scan over the code units of the text, one instance per str kind.
template <typename Ch>
void check_limits(const Ch* data, Py_ssize_t n, const std::vector<LiteralText>& literals) {
    auto at = [&](Py_ssize_t i) -> Py_UCS4 {
        return data[i];
    };

    std::vector<Level> levels; // indented levels above column 0
    int depth = 0;             // brackets open
    bool header_block = false, header_scope = false;
    bool line_start = true;
    size_t next = 0; // the next data literal
    Py_ssize_t i = 0;
    while (i < n) {
        if (line_start && depth == 0) {
            line_start = false;
            Py_ssize_t column = 0;
            while (i < n && (at(i) == ' ' || at(i) == '\t')) {
                column = at(i) == '\t' ? (column / 8 + 1) * 8 : column + 1;
                ++i;
            }
            if (i >= n)
                break;
            Py_UCS4 c = at(i);
            if (c == '\n' || c == '\r' || c == '#' || c == '\f') {
                // A blank or comment line leaves the indentation as it is.
                line_start = c != '#';
                if (line_start)
                    ++i;
                continue;
            }
            Py_ssize_t top = levels.empty() ? 0 : levels.back().column;
            if (column > top) {
                levels.push_back({column, header_block, header_scope});
                if (static_cast<int>(levels.size()) >= kIndentLimit)
                    raise_value_error("The generated program would need " +
                                      std::to_string(levels.size()) +
                                      " levels of indentation; Python compiles fewer than " +
                                      std::to_string(kIndentLimit) +
                                      " levels of indentation (foralls nested too deeply)");
                int blocks = 0;
                for (auto it = levels.rbegin(); it != levels.rend() && !it->scope; ++it)
                    blocks += it->block ? 1 : 0;
                if (blocks > kMaxNestedBlocks)
                    raise_value_error("The generated program would nest " + std::to_string(blocks) +
                                      " loop blocks; Python compiles at most " +
                                      std::to_string(kMaxNestedBlocks) +
                                      " statically nested blocks (foralls nested too deeply)");
            } else {
                while (!levels.empty() && levels.back().column > column)
                    levels.pop_back();
            }
            char word[16];
            size_t length = 0;
            while (i < n && is_word(at(i)) && length < sizeof word)
                word[length++] = static_cast<char>(at(i++));
            header_block = opens_block({word, length});
            header_scope = opens_scope({word, length});
            continue;
        }
        // A data literal reached in code is passed over whole; one begun
        // inside a string or comment is read as usual.
        while (next < literals.size() && static_cast<Py_ssize_t>(literals[next].begin) < i)
            ++next;
        if (next < literals.size() && static_cast<Py_ssize_t>(literals[next].begin) == i) {
            if (depth + literals[next].depth > kMaxBracketDepth)
                raise_brackets_too_deep(kMaxBracketDepth + 1);
            i = static_cast<Py_ssize_t>(literals[next].end);
            ++next;
            continue;
        }
        Py_UCS4 c = at(i);
        if (c == '#') {
            while (i < n && at(i) != '\n')
                ++i;
        } else if (c == '\'' || c == '"') {
            i = string_literal_end(at, n, i);
        } else if (c == '(' || c == '[' || c == '{') {
            if (++depth > kMaxBracketDepth)
                raise_brackets_too_deep(depth);
            ++i;
        } else if (c == ')' || c == ']' || c == '}') {
            depth = depth > 0 ? depth - 1 : 0;
            ++i;
        } else if (c == '\\' && i + 1 < n && at(i + 1) == '\n') {
            i += 2; // a continued line is not a new statement
        } else if (c == '\n') {
            line_start = true;
            ++i;
        } else {
            // Plain text up to the next character that matters.
            ++i;
            Py_ssize_t limit = n;
            if (next < literals.size() && static_cast<Py_ssize_t>(literals[next].begin) < n)
                limit = static_cast<Py_ssize_t>(literals[next].begin);
            while (i < limit && !matters(at(i)))
                ++i;
        }
    }
}

} // namespace

void check_program_limits(nb::handle program, const std::vector<LiteralText>& literals) {
    if (!PyUnicode_Check(program.ptr()))
        return;
    const void* data = PyUnicode_DATA(program.ptr());
    const Py_ssize_t n = PyUnicode_GET_LENGTH(program.ptr());
    switch (PyUnicode_KIND(program.ptr())) {
    case PyUnicode_1BYTE_KIND:
        return check_limits(static_cast<const Py_UCS1*>(data), n, literals);
    case PyUnicode_2BYTE_KIND:
        return check_limits(static_cast<const Py_UCS2*>(data), n, literals);
    default:
        return check_limits(static_cast<const Py_UCS4*>(data), n, literals);
    }
}

} // namespace zemlo::mip
