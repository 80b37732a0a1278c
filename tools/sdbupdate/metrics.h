// The outcome of an update run as a metrics file in the text exposition
// format, for a collector that reads *.prom files from a directory. The file
// is replaced as a whole, so the collector never reads half of it, and what
// an earlier run wrote survives where this run has nothing newer: the time
// of the last success of an item that failed now, and the lines of items
// this run did not take.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace sdbcli {

struct ItemMetrics {
    std::string item;
    bool success = false;  // updated, or already current
    std::string version;   // installed after the run; "" when unknown
    int32_t result = 0;    // the library's result code
    uint64_t bytes = 0;    // of the download, 0 without one
    uint64_t seconds = 0;
    bool fromMirror = false;
};

// Writes path (a temporary file beside it, flushed, then a rename; neither
// is followed when it is a symbolic link). False with *error saying why.
bool WriteMetrics(const std::string &path, const std::vector<ItemMetrics> &items, time_t now,
                  std::string *error);

// The metrics text itself; previous is the old file's content ("" for none).
std::string MetricsText(const std::string &previous, const std::vector<ItemMetrics> &items,
                        time_t now);

}  // namespace sdbcli
