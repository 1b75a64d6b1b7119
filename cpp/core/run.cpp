// The runs of generate_code in progress.
#include "core/run.hpp"

#include "core/gen_state.hpp"

#include <algorithm>

namespace zemlo::mip {

// A run belongs to its instance and to the thread that called
// `generate_code`: its instance's state lists it among the runs in
// progress, innermost last (runs on one thread end in reverse order).
Run::Run(const Gen& g)
    : caches(g.state()), state_(g.state()), thread_(PyThreadState_GetUnchecked()) {
    state_.runs.push_back(this);
}

int g_runs_with_odd_data = 0;

void Run::note_odd_data() {
    if (!odd_data) {
        odd_data = true;
        ++g_runs_with_odd_data;
    }
}

Run::~Run() {
    if (odd_data)
        --g_runs_with_odd_data;
    auto& runs = state_.runs;
    auto it = std::find(runs.rbegin(), runs.rend(), this);
    if (it != runs.rend())
        runs.erase(std::next(it).base());
}

void refuse_run_on_other_thread(const Gen& g) {
    PyThreadState* thread = PyThreadState_GetUnchecked();
    for (const Run* run : g.state().runs)
        if (run->thread_ != thread)
            raise(PyExc_RuntimeError,
                  "generate_code is running on this GurobiCodeGenerator in another thread: "
                  "a generator serves one thread at a time (make one generator per thread)");
}

Run* run_of(const Gen& g) {
    const auto& runs = g.state().runs;
    if (runs.empty())
        return nullptr;
    PyThreadState* thread = PyThreadState_GetUnchecked();
    for (auto it = runs.rbegin(); it != runs.rend(); ++it)
        if ((*it)->thread_ == thread)
            return *it;
    return nullptr;
}

caches::RunCaches* run_caches(const Gen& g) {
    Run* run = run_of(g);
    return run && run->caches.ready() ? &run->caches : nullptr;
}

} // namespace zemlo::mip
