// The unattended update: each item in turn under the run lock of --dir, the
// "already current" check against the state file, the install and the hook;
// and the roll-back.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "options.h"
#include "sdbupdate.h"
#include "safe_dir.h"

namespace sdbcli {

// Exit statuses a scheduler can act on.
enum ExitStatus {
    kExitUpdated = 0,
    kExitFailed = 1,
    kExitUsage = 2,
    kExitPaused = 3,
    kExitLocked = 4,
    kExitCurrent = 10,
};

// Prints a run's JSON object: its exit status, the first item's result
// code that is not 0, and items, each already a JSON object.
void PrintRunJson(const Options &o, int status, OST_INT32 firstCode,
                  const std::vector<std::string> &items);

// Whether the package the library names in f is the file it downloaded
// into dir: a plain file of the size it reported, under a name that is none
// of the command's own; false with *error saying why not.
bool CheckPackage(const SafeDir &dir, const OST_UPDATE_FILE_S &f, std::string *error);

// sdbupdate update: the exit status.
int RunUpdate(const Options &o);
// sdbupdate --rollback: the exit status.
int RunRollback(const Options &o);
// Runs fn with --dir (which exists) opened once and locked; the lock's exit
// status when another run holds it (or it cannot be taken), 3 when Ctrl-C
// ends the wait for it.
int WithRunLock(const Options &o, const std::function<int(const SafeDir &)> &fn);

}  // namespace sdbcli
