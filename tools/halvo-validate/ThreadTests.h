// Pieces the thread tests share with the editor tests: an audio thread that processes with a
// controller in every block, and the first problem any thread reports.
#pragma once

#include "Harness.h"

#include <atomic>

namespace halvo::validate {

struct SharedProblem {
    std::atomic<bool> failed{false};
    char message[2048] = {};
    void report(const std::string& text); // the first report wins
};

class AudioThread {
public:
    AudioThread(Context& ctx, Instance& instance, SharedProblem& problem, std::uint64_t seed);
    void run(const std::atomic<bool>& stop); // until stop or a problem
    std::atomic<long long> blocks{0};

private:
    Context& ctx;
    Instance& instance;
    SharedProblem& problem;
    std::uint64_t seed;
};

// How long the thread tests run at the context's strictness.
double threadSecondsFor(const Context& ctx);

} // namespace halvo::validate
