// Records from a stream or an interface cut into windows (by packet time, by
// number of records, or at the memory cap), each spooled into a memory file
// and analysed by the library into one record, on a thread of its own, while
// the next window fills.
#ifndef FINGERSCAN_TOOL_WINDOWS_H
#define FINGERSCAN_TOOL_WINDOWS_H

#include <cstdint>
#include <string>

#include "packet_source.h"

namespace fingerscan_tool {

struct WindowSettings {
    double seconds = 0;             // --window: packet time per window; 0: none
    uint64_t packets = 0;           // --window-packets; 0: none
    uint64_t count = 0;             // --count: stop after so many windows; 0: never
    uint64_t bytes = 256ull << 20;  // --window-bytes: cap of each window's memory file
    // False: the whole input is one record, printed as for a file, and a
    // capture that passes the cap is refused.
    bool windowed = false;
    bool json = false;
    const char *html = nullptr;
    std::string name;  // the capture as the reports name it
};

// Set by SIGINT and SIGTERM once RunWindows has installed its handlers.
extern volatile int g_stop_requested;

// Installs the handlers for Ctrl-C and SIGTERM (no SA_RESTART, so a blocked
// read returns); call before the source is opened.
void CatchStopSignals();

// Reads source to its end (or to --count, or to Ctrl-C) and prints a record
// per window. Returns the exit status.
int RunWindows(PacketSource &source, const WindowSettings &settings);

}  // namespace fingerscan_tool

#endif
