// The host callbacks of the sdbupdate command: the adapter's Linux table with
// logging, progress, pause, name resolution and file opening of its own.
#pragma once

#include <cstdint>
#include <string>

namespace sdbcli {

struct CallbackSettings {
    bool json = false;  // no progress lines: standard output is the script's
    std::string dir;    // --dir: the command's own files there are no package's
};

// Registers the table with the library; the library's result otherwise.
int32_t RegisterCallbacks(const CallbackSettings &settings);

// While a download runs, Ctrl-C asks the library to pause it; a second
// Ctrl-C ends the program at once.
void CatchInterrupt(bool on);
// Whether Ctrl-C was pressed while it was caught.
bool Interrupted();
// Whether a library call ended because the user asked it to stop: a pause
// code, or any failure once Ctrl-C was pressed, which also ends a wait for
// the update server before any download has begun.
bool StoppedByUser(int32_t code);

// What the callbacks saw fail last, for the failure message: the library's
// result code alone names neither the host name nor the file.
struct FileFailure {
    std::string path;
    std::string action;    // "open", "create", "write"
    int error = 0;         // errno; 0 while nothing failed
    bool ownFile = false;  // refused: the name of one of the command's own files
};
struct Sightings {
    std::string unresolvedName;  // the last name that did not resolve
    FileFailure open;            // the last file that did not open
    FileFailure write;           // the last write that failed
};
const Sightings &LastSightings();

}  // namespace sdbcli
