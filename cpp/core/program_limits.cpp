#include "core/program_limits.hpp"

#include "core/run.hpp"
#include "core/gen_state.hpp"
#include "core/source_text.hpp"

#include <algorithm>
#include <cstring>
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

[[noreturn]] void raise_indentation_too_deep(size_t levels) {
    raise_value_error("The generated program would need " + std::to_string(levels) +
                      " levels of indentation; Python compiles fewer than " +
                      std::to_string(kIndentLimit) +
                      " levels of indentation (foralls nested too deeply)");
}

[[noreturn]] void raise_blocks_too_deep(int blocks) {
    raise_value_error("The generated program would nest " + std::to_string(blocks) +
                      " loop blocks; Python compiles at most " + std::to_string(kMaxNestedBlocks) +
                      " statically nested blocks (foralls nested too deeply)");
}

// The first word of a line, as the scan below reads it.
template <typename At>
std::string_view first_word(At at, Py_ssize_t& i, Py_ssize_t n, char (&word)[16]) {
    size_t length = 0;
    while (i < n && is_word(at(i)) && length < sizeof word)
        word[length++] = static_cast<char>(at(i++));
    return {word, length};
}

// The scan over the code units of the text, one instance per str kind.
template <typename Ch>
void check_limits(const Ch* data, Py_ssize_t n, const std::vector<LiteralText>& literals,
                  const std::vector<LiteralText>& lines) {
    auto at = [&](Py_ssize_t i) -> Py_UCS4 {
        return data[i];
    };

    std::vector<Level> levels; // indented levels above column 0
    int depth = 0;             // brackets open
    bool header_block = false, header_scope = false;
    bool line_start = true;
    size_t next = 0;      // the next data literal
    size_t next_line = 0; // the next line known to stay within itself
    Py_ssize_t i = 0;
    while (i < n) {
        if (line_start && depth == 0) {
            line_start = false;
            const Py_ssize_t begin = i;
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
                    raise_indentation_too_deep(levels.size());
                int blocks = 0;
                for (auto it = levels.rbegin(); it != levels.rend() && !it->scope; ++it)
                    blocks += it->block ? 1 : 0;
                if (blocks > kMaxNestedBlocks)
                    raise_blocks_too_deep(blocks);
            } else {
                while (!levels.empty() && levels.back().column > column)
                    levels.pop_back();
            }
            char word[16];
            std::string_view first = first_word(at, i, n, word);
            header_block = opens_block(first);
            header_scope = opens_scope(first);
            // A line of a run known to pass is passed over to its end.
            while (next_line < lines.size() &&
                   static_cast<Py_ssize_t>(lines[next_line].end) < begin)
                ++next_line;
            if (next_line < lines.size() &&
                static_cast<Py_ssize_t>(lines[next_line].begin) <= begin) {
                const Py_ssize_t run_end = static_cast<Py_ssize_t>(lines[next_line].end);
                if constexpr (sizeof(Ch) == 1) {
                    const void* found =
                        std::memchr(data + i, '\n', static_cast<size_t>(run_end - i));
                    i = found ? static_cast<const Ch*>(found) - data : run_end;
                } else {
                    while (i < run_end && at(i) != '\n')
                        ++i;
                }
            }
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

void check_program_limits(nb::handle program, const std::vector<LiteralText>& literals,
                          const std::vector<LiteralText>& lines) {
    if (!PyUnicode_Check(program.ptr()))
        return;
    const void* data = PyUnicode_DATA(program.ptr());
    const Py_ssize_t n = PyUnicode_GET_LENGTH(program.ptr());
    switch (PyUnicode_KIND(program.ptr())) {
    case PyUnicode_1BYTE_KIND:
        return check_limits(static_cast<const Py_UCS1*>(data), n, literals, lines);
    case PyUnicode_2BYTE_KIND:
        return check_limits(static_cast<const Py_UCS2*>(data), n, literals, lines);
    default:
        return check_limits(static_cast<const Py_UCS4*>(data), n, literals, lines);
    }
}

// ------------------------------------------------- nesting while translating --

namespace {

enum class Limit { brackets, levels, blocks };

// The run is refused: the lines written so far are checked first (a fault
// earlier in the text is the one the finished program would report), then
// the limit that the input passes here.
[[noreturn]] void refuse(const Gen& g, Limit limit, int count) {
    nb::object lines = g.get_or(Slot::gurobi_code_lines, nb::none());
    if (PyList_Check(lines.ptr())) {
        nb::object text = nb::steal(PyUnicode_Join(nb::str("\n").ptr(), lines.ptr()));
        if (text.is_valid())
            check_program_limits(text);
        else
            PyErr_Clear(); // lines that cannot be joined fail where the run joins them
    }
    switch (limit) {
    case Limit::brackets:
        raise_brackets_too_deep(count);
    case Limit::levels:
        raise_indentation_too_deep(static_cast<size_t>(count));
    case Limit::blocks:
        break;
    }
    raise_blocks_too_deep(count);
}

// Whether the line `header` opens a block, read as the check reads a line.
bool header_opens_block(std::string_view header) {
    const Py_ssize_t n = static_cast<Py_ssize_t>(header.size());
    auto at = [&](Py_ssize_t i) -> Py_UCS4 {
        return static_cast<unsigned char>(header[i]);
    };
    Py_ssize_t i = 0;
    while (i < n && (header[i] == ' ' || header[i] == '\t'))
        ++i;
    char word[16];
    return opens_block(first_word(at, i, n, word));
}

} // namespace

InlineSum::InlineSum(const Gen& g) : run_(run_of(g)) {
    if (!run_)
        return;
    if (run_->inline_sums + 1 > kMaxBracketDepth)
        refuse(g, Limit::brackets, kMaxBracketDepth + 1);
    ++run_->inline_sums;
}

InlineSum::~InlineSum() {
    if (run_)
        --run_->inline_sums;
}

OwnLines::OwnLines(const Gen& g) : run_(run_of(g)) {
    if (run_) {
        saved_ = run_->inline_sums;
        run_->inline_sums = 0;
    }
}

OwnLines::~OwnLines() {
    if (run_)
        run_->inline_sums = saved_;
}

void OpenLevels::enter(const Gen& g, std::string_view header) {
    Run* run = run_ ? run_ : run_of(g);
    if (!run)
        return;
    run_ = run;
    // The body under this header is one level deeper; the check refuses a
    // body line at kIndentLimit levels, or under more than kMaxNestedBlocks
    // blocks (levels first).
    const bool block = header_opens_block(header);
    if (run->open_levels + 1 >= kIndentLimit)
        refuse(g, Limit::levels, run->open_levels + 1);
    if (block && run->open_blocks + 1 > kMaxNestedBlocks)
        refuse(g, Limit::blocks, run->open_blocks + 1);
    ++run->open_levels;
    ++levels_;
    if (block) {
        ++run->open_blocks;
        ++blocks_;
    }
}

void OpenLevels::leave() noexcept {
    if (!run_)
        return;
    run_->open_levels -= levels_;
    run_->open_blocks -= blocks_;
    levels_ = blocks_ = 0;
}

} // namespace zemlo::mip
