// The runs of generate_code in progress.
#include "core/run.hpp"

#include <vector>

namespace zemlo::mip {

namespace {

// The runs in progress, in the order they began. A run belongs to its
// instance and to the thread that called `generate_code`; runs on one
// thread end in reverse order, runs on other threads at any time.
std::vector<Run*> g_runs;

} // namespace

Run::Run(const Gen& g)
    : caches(g.self().ptr()), self_(g.self().ptr()), thread_(PyThreadState_GetUnchecked()) {
    g_runs.push_back(this);
}

Run::~Run() {
    for (auto it = g_runs.rbegin(); it != g_runs.rend(); ++it) {
        if (*it == this) {
            g_runs.erase(std::next(it).base());
            break;
        }
    }
}

Run* run_of(const Gen& g) {
    if (g_runs.empty())
        return nullptr;
    PyThreadState* thread = PyThreadState_GetUnchecked();
    for (auto it = g_runs.rbegin(); it != g_runs.rend(); ++it)
        if ((*it)->self_ == g.self().ptr() && (*it)->thread_ == thread)
            return *it;
    return nullptr;
}

caches::RunCaches* run_caches(const Gen& g) {
    Run* run = run_of(g);
    return run && run->caches.ready() ? &run->caches : nullptr;
}

} // namespace zemlo::mip
