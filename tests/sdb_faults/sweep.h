// The sweep engine: an operation runs once with nothing failing to count the
// calls of every member that can fail, then once per chosen (member, call)
// with that call failing. Every run is checked the same way; see README.md.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sdbupdate.h"

namespace faults {

// What one run of an operation produced. `output` is everything the host
// can see of a success: the records it got back, the files it was given.
struct Outcome {
    OST_INT32 code = 0;
    std::string output;
};

struct Operation {
    std::string name;
    // Before every run and outside the swept window: restore the files and
    // open what the run needs (a workspace, say).
    std::function<void()> open;
    // The swept window.
    std::function<Outcome()> run;
    // After every run, outside the window: close what open() opened. Adds
    // to the outcome what only shows afterwards.
    std::function<void(Outcome &)> close;
};

// How the calls of one member are chosen.
struct Plan {
    size_t member;
    uint64_t calls;                 // in the counting run
    std::vector<uint64_t> indices;  // the calls to fail
};

// Every call when a member has at most `full` calls in the counting run (at
// most `fullCheap` for the members marked cheap), otherwise `samples` calls
// spread evenly from the first to the last. SDB_FAULT_SWEEP=full in the
// environment sweeps every call of every member.
std::vector<Plan> PlanSweep(const std::vector<uint64_t> &calls);

struct SweepReport {
    Outcome baseline;
    size_t runs = 0;
    size_t fired = 0;
    size_t failedCodes = 0;  // runs ending non-zero
    std::string summary;     // one line per member: calls, swept
};

// Runs the sweep; every finding is a GoogleTest failure naming the member,
// the call and the result. The undisturbed run must succeed.
SweepReport Sweep(const Operation &op);

}  // namespace faults
