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

    // Data that the program can hold but not compute with, found by the
    // data section (set with note_odd_data): per parameter name, (index,
    // value) of the first text of a parameter whose values are all text,
    // and of its first infinity (the index None for a single value); per
    // (set name, field name) of a set of tuples, (element, text) of the
    // first text in that field.
    bool odd_data = false;
    nb::object text_values, infinite_values, text_fields;
    void note_odd_data();

  private:
    friend Run* run_of(const Gen& g);
    friend void refuse_run_on_other_thread(const Gen& g);
    GenState& state_;
    PyThreadState* thread_;
};

// How many runs in progress hold data that the program cannot compute with
// (Run::odd_data): while none does, the translators' check of the values
// they read as numbers costs one load.
extern int g_runs_with_odd_data;

// RuntimeError when a run of `g` is in progress on another thread (a run on
// this one may call generate_code again).
void refuse_run_on_other_thread(const Gen& g);

// The innermost run of `g` in progress on this thread, or null.
Run* run_of(const Gen& g);

// The caches of that run when they may answer now, else null (outside a
// run, or with the caches off).
caches::RunCaches* run_caches(const Gen& g);

} // namespace zemlo::mip
