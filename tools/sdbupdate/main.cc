// sdbupdate: a command-line host of libsdbupdate for operators and scripts.
//
// It registers the adapter's Linux callbacks with its own logging, progress
// and pause callbacks, opens one workspace and runs one public operation.
// Ctrl-C during a download asks it to pause: the partial file stays and the
// next "sdbupdate update" resumes it.
#include <cstdio>

#include "callbacks.h"
#include "commands.h"
#include "options.h"

int main(int argc, char **argv) {
    const sdbcli::Options o = sdbcli::Parse(argc, argv);
    if (!sdbcli::KnownCommand(o.command)) {
        sdbcli::Usage("unknown command " + o.command);
    }
    const int32_t reg = sdbcli::RegisterCallbacks({.verbose = o.verbose, .json = o.json});
    if (reg != 0) {
        fprintf(stderr, "sdbupdate: the library refused the callback table (result 0x%X)\n",
                static_cast<unsigned>(reg));
        return 1;
    }
    return sdbcli::RunCommand(o);
}
