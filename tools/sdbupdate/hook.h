// The command run after an update (--on-update): a shell command line with
// the update's facts in its environment. Its standard output goes to our
// standard error, so that --json output stays one document.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace sdbcli {

struct HookOutcome {
    bool ran = false;  // the shell was started and waited for
    int status = -1;   // its exit status, or 128 + the signal that ended it
    std::string text;  // "exited with status 0", "was killed by signal 9", ...
    bool ok() const { return ran && status == 0; }
};

// Runs "/bin/sh -c command" with the variables added to our environment and
// waits for it.
HookOutcome RunHook(const std::string &command,
                    const std::vector<std::pair<std::string, std::string>> &variables);

}  // namespace sdbcli
