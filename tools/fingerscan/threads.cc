#include "threads.h"

#include <sched.h>
#include <stdio.h>
#include <unistd.h>

namespace fingerscan_tool {

unsigned ThreadsFor(unsigned processors, const char *loadavg) {
    unsigned idle = processors;
    // The fourth field is "running/total"; the running tasks include the
    // one reading it. A worker that has to share a processor stalls every
    // other (each table is updated by one worker at a time), so threads
    // are only given to the processors that are idle.
    unsigned running = 0;
    if (loadavg != nullptr && sscanf(loadavg, "%*f %*f %*f %u/", &running) == 1 && running > 1) {
        const unsigned others = running - 1;
        idle = others < processors ? processors - others : 1;
    }
    return idle < 1 ? 1 : idle;
}

unsigned DefaultThreads() {
    cpu_set_t set;
    long processors = sched_getaffinity(0, sizeof(set), &set) == 0 ? CPU_COUNT(&set) : 0;
    if (processors < 1) {
        processors = sysconf(_SC_NPROCESSORS_ONLN);
    }
    char text[128] = {};
    const char *loadavg = nullptr;
    if (FILE *f = fopen("/proc/loadavg", "re")) {
        if (fgets(text, sizeof(text), f) != nullptr) {
            loadavg = text;
        }
        fclose(f);
    }
    return ThreadsFor(processors < 1 ? 1 : static_cast<unsigned>(processors), loadavg);
}

}  // namespace fingerscan_tool
