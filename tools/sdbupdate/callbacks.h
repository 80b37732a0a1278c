// The host callbacks of the sdbupdate command: the adapter's Linux table with
// logging, progress and pause of its own.
#pragma once

#include <cstdint>

namespace sdbcli {

struct CallbackSettings {
    bool verbose = false;  // the library's log lines on standard error
    bool json = false;     // no progress lines: standard output is the script's
};

// Registers the table with the library; the library's result otherwise.
int32_t RegisterCallbacks(const CallbackSettings &settings);

// While a download runs, Ctrl-C asks the library to pause it; a second
// Ctrl-C ends the program at once.
void CatchInterrupt(bool on);

}  // namespace sdbcli
