/*
 * Turns command-line arguments into StreamOptions, decides whether they call for a streamed run,
 * and carries that run out. ParseStreamOption takes one argument at a time, WantsStream checks the
 * combination once all are parsed, and RunStream opens the source, sets the filter and hands both
 * source and settings to RunWindows. Option values such as the interface and the filter are kept
 * as pointers into argv, so argv must outlive the options.
 */
#include "stream_options.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "fingerscan.h"
#include "spool.h"

namespace fingerscan_tool {
namespace {

// A count or a size: digits, and for sizes a K, M or G (binary) suffix.
bool Number(const char *text, bool size, uint64_t low, uint64_t high, uint64_t *out) {
    // strtoull would skip leading spaces and accept a sign, turning "-1" into a huge number, so
    // the first character has to be a digit.
    if (text == nullptr || *text < '0' || *text > '9') {
        return false;
    }
    char *end = nullptr;
    // Overflow shows only in errno, which strtoull does not clear on success.
    errno = 0;
    unsigned long long n = strtoull(text, &end, 10);
    if (errno != 0) {
        return false;
    }
    int shift = 0;
    if (size && *end != '\0' && end[1] == '\0') {
        const char *units = "KMG";
        const char *unit = strchr(units, *end == 'k' ? 'K' : *end);
        if (unit == nullptr || *unit == '\0') {
            return false;
        }
        // The unit's place in "KMG" gives the shift: for M it is 10 * (1 + 1) = 20.
        shift = 10 * static_cast<int>(unit - units + 1);
        ++end;
    }
    // The limit is compared before shifting, so the shift cannot overflow. With a limit of 2G,
    // "2G" compares 2 with 2 and passes, while "3G" is refused.
    if (*end != '\0' || n > (high >> shift)) {
        return false;
    }
    n <<= shift;
    if (n < low) {
        return false;
    }
    *out = n;
    return true;
}

}  // namespace

int ParseStreamOption(int argc, char **argv, int *i, StreamOptions *o, std::string *error) {
    const char *arg = argv[*i];
    struct Valued {
        const char *name;
        const char *what;  // the value, for the message
    };
    static const Valued kValued[] = {
        {"--interface", "an interface name"},
        {"--filter", "a filter expression"},
        {"--snaplen", "a number from 1 to 262144"},
        {"--buffer-bytes", "a size from 4K to 2G"},
        {"--window", "a number of seconds above 0"},
        {"--window-packets", "a number from 1 to 2^40"},
        {"--count", "a number from 1 to 2^40"},
        {"--window-bytes", "a size from 257K to 1T"},
    };
    if (strcmp(arg, "--no-promisc") == 0) {
        o->live.promisc = false;
        o->capture_settings = true;
        return 1;
    }
    const Valued *option = nullptr;
    for (const Valued &v : kValued) {
        if (strcmp(arg, v.name) == 0) {
            option = &v;
        }
    }
    if (option == nullptr) {
        return 0;
    }
    // The message is written before the value is looked at, so a missing value and a bad one share
    // it; it is cleared again when the value is good.
    const char *value = *i + 1 < argc ? argv[*i + 1] : nullptr;
    *error = std::string(option->name) + " needs " + option->what;
    if (value == nullptr) {
        return -1;
    }
    // Moves past the value even when it turns out to be wrong.
    ++*i;
    const std::string name = option->name;
    uint64_t n = 0;
    constexpr uint64_t kMost = 1ull << 40;
    bool ok = true;
    if (name == "--interface") {
        o->live.interface = value;
    } else if (name == "--filter") {
        o->filter = value;
    } else if (name == "--snaplen") {
        ok = Number(value, false, 1, 262144, &n);
        o->live.snaplen = static_cast<int>(n);
        o->capture_settings = true;
    } else if (name == "--buffer-bytes") {
        ok = Number(value, true, 4096, 2ull << 30, &n);
        o->live.buffer_bytes = n;
        o->capture_settings = true;
    } else if (name == "--window") {
        char *end = nullptr;
        const double seconds = strtod(value, &end);
        // strtod also takes signs, spaces, "inf" and "nan", which the digit test keeps out. A
        // value such as "1e999" starts with a digit but becomes infinite, hence isfinite. "0.5"
        // and "1e3" are accepted.
        ok = *value >= '0' && *value <= '9' && *end == '\0' && std::isfinite(seconds) &&
             seconds > 0 && seconds <= 1e9;
        o->windows.seconds = seconds;
    } else if (name == "--window-packets") {
        ok = Number(value, false, 1, kMost, &o->windows.packets);
    } else if (name == "--count") {
        ok = Number(value, false, 1, kMost, &o->windows.count);
    } else {
        // Only --window-bytes is left here. Its lower bound is 24 + 16 + 262144 = 262184 bytes, so
        // "256K" (262144) is refused and "257K" (263168) is the smallest whole K that passes.
        ok = Number(value, true, Spool::kMinCap, kMost, &o->windows.bytes);
    }
    if (ok) {
        error->clear();
    }
    return ok ? 1 : -1;
}

// A true result alone does not mean the run can start: conflicts return true as well, so the
// caller has to look at *error first. It is not cleared here.
bool WantsStream(const StreamOptions &o, const char *path, std::string *error) {
    const WindowSettings &w = o.windows;
    // A byte cap alone does not ask for windows; it only limits a run that is streamed for another
    // reason.
    const bool windowed = w.seconds > 0 || w.packets > 0 || w.count > 0;
    if (o.live.interface != nullptr && path != nullptr) {
        *error = "a capture or --interface, not both";
        return true;
    }
    if (o.capture_settings && o.live.interface == nullptr) {
        *error = "--snaplen, --no-promisc and --buffer-bytes need --interface";
        return true;
    }
    if (w.seconds > 0 && w.packets > 0) {
        *error = "--window or --window-packets, not both";
        return true;
    }
    return o.live.interface != nullptr || windowed || o.filter != nullptr ||
           (path != nullptr && strcmp(path, "-") == 0);
}

int RunStream(StreamOptions &o, const char *path, bool json, const char *html) {
    WindowSettings &w = o.windows;
    // False for a plain file or standard input with at most a filter: that run gives a single
    // report, and reaching the byte cap is then an error instead of the start of a new window.
    w.windowed = o.live.interface != nullptr || w.seconds > 0 || w.packets > 0 || w.count > 0;
    w.json = json;
    w.html = html;
    // path may be null only when an interface is given, since it serves as the name here and is
    // compared with "-" below.
    w.name = o.live.interface != nullptr ? o.live.interface : path;
    // Has to come before opening: OpenStream already reads the header and may block on a silent
    // pipe, which a signal must be able to interrupt.
    CatchStopSignals();
    PacketSource source;
    int fd = -1;
    bool opened;
    if (o.live.interface != nullptr) {
        opened = source.OpenLive(o.live);
    } else if (strcmp(path, "-") == 0) {
        opened = source.OpenStream(STDIN_FILENO, &g_stop_requested);
    } else {
        fd = open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            fprintf(stderr, "fingerscan: %s: %s (result %d)\n", path, strerror(errno),
                    FINGER_BAD_FILE);
            return FINGER_BAD_FILE;
        }
        opened = source.OpenStream(fd, &g_stop_requested);
    }
    if (opened && o.filter != nullptr) {
        opened = source.SetFilter(o.filter);
    }
    int status = FINGER_BAD_FILE;
    if (!opened) {
        if (o.live.interface != nullptr) {
            fprintf(stderr, "fingerscan: %s\n", source.error().c_str());
        } else {
            fprintf(stderr, "fingerscan: %s: %s (result %d)\n", path, source.error().c_str(),
                    FINGER_BAD_FILE);
        }
    } else {
        if (source.live()) {
            // As tcpdump does: a script (or a person) knows when records count.
            fprintf(stderr,
                    "fingerscan: capturing on %s, snapshot length %d bytes, buffer %llu bytes\n",
                    o.live.interface, o.live.snaplen,
                    static_cast<unsigned long long>(o.live.buffer_bytes));
        }
        status = RunWindows(source, w);
    }
    // The source reads from fd without owning it, so it is closed only after the run. For standard
    // input and interfaces fd is still -1 and nothing is closed.
    if (fd >= 0) {
        close(fd);
    }
    return status;
}

}  // namespace fingerscan_tool
