// Reading generated program text as Python's tokenizer would, as far as the
// rewrite of true/false and the nesting check need it.
#pragma once

#include <Python.h>

#include <algorithm>

namespace zemlo {

// The index just past the string literal that starts at `i` (a quote
// character; three of them open a triple-quoted literal), reading the text
// through `at(k)` for k < n. Backslashes escape the next unit; a
// single-quoted literal left open ends with its line.
template <typename At, typename Index> Index string_literal_end(At&& at, Index n, Index i) {
    const Py_UCS4 quote = at(i);
    const bool triple = i + 2 < n && at(i + 1) == quote && at(i + 2) == quote;
    Index j = i + (triple ? 3 : 1);
    while (j < n) {
        const Py_UCS4 d = at(j);
        if (d == '\\') {
            j += 2;
            continue;
        }
        if (!triple && d == '\n')
            break;
        if (d == quote && (!triple || (j + 2 < n && at(j + 1) == quote && at(j + 2) == quote)))
            return j + (triple ? 3 : 1);
        ++j;
    }
    return std::min(j, n);
}

} // namespace zemlo
