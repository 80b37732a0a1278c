// sdbupdate: a command-line host of libsdbupdate for operators and scripts.
//
// It registers the adapter's Linux callbacks with its own logging, progress
// and pause callbacks, opens one workspace and runs one public operation.
// Ctrl-C during a download asks it to pause: the partial file stays and the
// next "sdbupdate update" resumes it.
#include <signal.h>

#include <cstdio>
#include <cstring>

#include "callbacks.h"
#include "commands.h"
#include "download_source.h"
#include "logstream.h"
#include "options.h"
#include "output.h"
#include "text.h"

namespace {

int Run(int argc, char **argv, sdbcli::Options &o) {
    sdbcli::Parse(argc, argv, &o);
    if (o.help) {
        sdbcli::Print(sdbcli::kUsage);
        return 0;
    }
    if (o.version) {
        sdbcli::Print(std::string("sdbupdate ") + SDB_PROJECT_VERSION + "\n");
        return 0;
    }
    sdbcli::CheckCommandLine(o);
    std::string error;
    if (!sdbcli::SetLogTargets(o.verbose, o.logFile, &error)) {
        return sdbcli::Fail(o, 1, error);
    }
    const int32_t reg = sdbcli::RegisterCallbacks({.json = o.json, .dir = o.dir});
    if (reg != 0) {
        return sdbcli::Fail(
            o, 1, "the library refused the callback table (result 0x" + [&] {
                char hex[16];
                snprintf(hex, sizeof(hex), "%X", static_cast<unsigned>(reg));
                return std::string(hex);
            }() + ")");
    }
    sdbcli::ApplyMirror(o);
    return sdbcli::RunCommand(o);
}

}  // namespace

int main(int argc, char **argv) {
    // A closed pipe is a write error to report, not a signal to die of.
    signal(SIGPIPE, SIG_IGN);
    std::string error;
    if (!sdbcli::CaptureLibraryOutput(&error)) {
        fprintf(stderr, "sdbupdate: %s\n", error.c_str());
        return 1;
    }
    sdbcli::Options o;
    int status;
    try {
        status = Run(argc, argv, o);
    } catch (const sdbcli::UsageError &e) {
        // --json may come after the argument at fault.
        for (int i = 1; i < argc; ++i) {
            o.json = o.json || strcmp(argv[i], "--json") == 0;
        }
        if (o.json) {
            status = sdbcli::Fail(o, 2, e.why);
        } else {
            fprintf(stderr, "sdbupdate: %s\n(sdbupdate --help lists the commands and options)\n",
                    sdbcli::Printable(e.why).c_str());
            status = 2;
        }
    }
    sdbcli::EndCapture();
    const int out = sdbcli::CloseOutput();
    return status == 0 && out != 0 ? out : status;
}
