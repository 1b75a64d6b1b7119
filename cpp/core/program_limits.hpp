// The nesting limits of the Python compiler, checked on a generated program
// before it is handed out: a model nested too deeply gets a ValueError at
// generation instead of a program that fails to compile later.
#pragma once

#include "core/pyutil.hpp"

#include <string_view>
#include <vector>

namespace zemlo::mip {

class Gen;
class Run;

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
// so are the data literals `literals` (ordered), whose depth is known, and
// the rest of each line inside `lines` (ordered runs of whole lines, each
// starting at a line start, every line of which stays within itself:
// strings closed, no backslash, brackets balanced and within the limit)
// once its indentation is read.
void check_program_limits(nb::handle program, const std::vector<LiteralText>& literals = {},
                          const std::vector<LiteralText>& lines = {});

// ------------------------------------------------- nesting while translating --
// While `generate_code` runs, the nesting that the program text takes from
// nested input (sums inside sums, loops inside loops) is counted as the
// input is translated, and the run is refused as soon as the count passes a
// limit: with the ValueError the check above would give the finished
// program, after that check has passed over the lines written so far (an
// earlier fault of the text is the one reported, as it would be). Deep input
// is then refused after work in proportion to the limit, not to its depth.
// The counts are lower bounds of the text's nesting, so nothing the check
// above accepts is refused. Outside a run nothing is counted.

// A sum written inline ("gp.quicksum(" ... ")") while the text inside it is
// translated: one more bracket around that text.
class InlineSum {
  public:
    explicit InlineSum(const Gen& g);
    ~InlineSum();
    InlineSum(const InlineSum&) = delete;
    InlineSum& operator=(const InlineSum&) = delete;

  private:
    Run* run_;
};

// Text translated for lines of its own (a loop header, the auxiliaries of a
// sum of comparisons or of a comparison used as a number): no enclosing sum
// is around it.
class OwnLines {
  public:
    explicit OwnLines(const Gen& g);
    ~OwnLines();
    OwnLines(const OwnLines&) = delete;
    OwnLines& operator=(const OwnLines&) = delete;

  private:
    Run* run_;
    int saved_ = 0;
};

// The blocks a scope of the line emitter opens: each header line raises
// the indentation by one level, and a loop header (as the check above tells
// one) opens a block. Counted until `leave` or the end of the scope.
class OpenLevels {
  public:
    OpenLevels() = default;
    ~OpenLevels() { leave(); }
    OpenLevels(const OpenLevels&) = delete;
    OpenLevels& operator=(const OpenLevels&) = delete;
    // Counts the level of `header` before it is written; refuses the run
    // when the body under it would pass a limit.
    void enter(const Gen& g, std::string_view header);
    void leave() noexcept;

  private:
    Run* run_ = nullptr;
    int levels_ = 0;
    int blocks_ = 0;
};

} // namespace zemlo::mip
