// How many worker threads the command analyses a capture with when it is
// not told.
#ifndef FINGERSCAN_TOOL_THREADS_H
#define FINGERSCAN_TOOL_THREADS_H

namespace fingerscan_tool {

// Of the processors this process may run on, those no other task is running
// on now, at least 1 (the library takes as many of them as it can use).
// loadavg is the text of /proc/loadavg (null: only the processors count).
unsigned ThreadsFor(unsigned processors, const char *loadavg);

// ThreadsFor this process's processors and the system's load now.
unsigned DefaultThreads();

}  // namespace fingerscan_tool

#endif
