// The options of live capture, standard input and windows, and the run they
// ask for: records read as a stream (a file, standard input or an interface)
// and analysed in windows.
#ifndef FINGERSCAN_TOOL_STREAM_OPTIONS_H
#define FINGERSCAN_TOOL_STREAM_OPTIONS_H

#include <string>

#include "packet_source.h"
#include "windows.h"

namespace fingerscan_tool {

struct StreamOptions {
    LiveSettings live;
    const char *filter = nullptr;
    WindowSettings windows;
    bool capture_settings = false;  // --snaplen, --no-promisc or --buffer-bytes given
};

// Takes argv[*i] (and its value, moving *i past it) when it is one of these
// options: 1. Not one of them: 0. A wrong value: -1, and *error says why.
int ParseStreamOption(int argc, char **argv, int *i, StreamOptions *options, std::string *error);

// Whether the run reads a stream rather than handing a file to the library:
// an interface, standard input ("-"), windows or a filter. *error is set
// (and true returned) when the options do not go together.
bool WantsStream(const StreamOptions &options, const char *path, std::string *error);

// Reads the stream and prints its windows; the exit status.
int RunStream(StreamOptions &options, const char *path, bool json, const char *html);

}  // namespace fingerscan_tool

#endif
