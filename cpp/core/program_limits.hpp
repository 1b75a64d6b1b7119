// The nesting limits of the Python compiler, checked on a generated program
// before it is handed out: a model nested too deeply gets a ValueError at
// generation instead of a program that fails to compile later.
#pragma once

#include "core/pyutil.hpp"

#include <vector>

namespace zemlo::mip {

// Brackets ((, [, {) open at once: the tokenizer refuses more.
inline constexpr int kMaxBracketDepth = 200;
// Levels of indentation: the tokenizer refuses this many.
inline constexpr int kIndentLimit = 100;
// Loop, try and with blocks nested inside one function or module body.
inline constexpr int kMaxNestedBlocks = 21;

// A data literal of the program: code points [begin, end), brackets
// balanced within it and nesting `depth` deep, its strings closed within it.
struct LiteralText {
    size_t begin, end;
    int depth;
};

// ValueError naming the limit when the program text `program` (a str)
// would exceed one of them. String literals and comments are skipped, and
// so are the data literals `literals` (ordered), whose depth is known.
void check_program_limits(nb::handle program, const std::vector<LiteralText>& literals = {});

} // namespace zemlo::mip
