// One run of `generate_code`, held on its stack from its start to its end:
// the nesting it counts as it translates, the answers it keeps, and the
// record of the lines it wrote. Methods called while it runs, on its
// generator and its thread, find it through run_of; a method called outside
// a run (or on another thread) finds none.
#pragma once

#include "core/gen_state.hpp"
#include "core/literal_lines.hpp"

namespace zemlo::mip {

class Run {
  public:
    explicit Run(const Gen& g);
    ~Run();
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    // The nesting open where the run translates now (program_limits.hpp):
    // sums written inline around the text, and the indentation levels and
    // loop blocks the line emitter's scopes have opened.
    int inline_sums = 0;
    int open_levels = 0;
    int open_blocks = 0;

    // What the run keeps instead of reading the tree again (caches.hpp).
    caches::RunCaches caches;

    // The lines whose facts the final passes need not read again.
    LiteralLines literals;

  private:
    friend Run* run_of(const Gen& g);
    GenState& state_;
    PyThreadState* thread_;
};

// The innermost run of `g` in progress on this thread, or null.
Run* run_of(const Gen& g);

// The caches of that run when they may answer now, else null (outside a
// run, or with the caches off).
caches::RunCaches* run_caches(const Gen& g);

} // namespace zemlo::mip
