#include "diagnose.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "capture_input.h"
#include "fingerscan.h"

namespace fingerscan_tool {
namespace {

constexpr uint32_t kMagicMicro = 0xA1B2C3D4;
constexpr uint32_t kMagicNano = 0xA1B23C4D;

// The library's own lines start with "\r\n"; keep the words only.
std::string Tidy(const std::string &text) {
    std::string out;
    for (char c : text) {
        // A run of line ends becomes one semicolon, and the space follows only when more text
        // comes: "\r\nread failed\r\nnot closed\r\n" turns into "read failed; not closed".
        if (c == '\r' || c == '\n') {
            if (!out.empty() && out.back() != ';') {
                out += ";";
            }
            continue;
        }
        if (!out.empty() && out.back() == ';') {
            out += ' ';
        }
        out += c;
    }
    while (!out.empty() && (out.back() == ';' || out.back() == ' ')) {
        out.pop_back();
    }
    size_t start = out.find_first_not_of("; ");
    return start == std::string::npos ? std::string() : out.substr(start);
}

// Causes the file itself shows: unreadable, not writable, or not a capture the
// library reads. Empty when the file looks fine.
std::string FileCause(const char *path) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return strerror(errno);
    }
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        close(fd);
        return "is a directory";
    }
    unsigned char header[24];
    ssize_t got = 0;
    while (got < static_cast<ssize_t>(sizeof header)) {
        ssize_t n = read(fd, header + got, sizeof header - static_cast<size_t>(got));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        got += n;
    }
    close(fd);

    if (got < static_cast<ssize_t>(sizeof header)) {
        return TooShortForHeader(static_cast<size_t>(got));
    }
    uint32_t magic, link;
    memcpy(&magic, header, 4);
    memcpy(&link, header + 20, 4);
    if (magic != kMagicMicro && magic != kMagicNano) {
        return NotACapture(magic);
    }
    if (link != 1) {
        // Named as libpcap names it, as the pcapng refusals are.
        return LinkTypeName(link) + " is not Ethernet (1)";
    }
    return {};
}

}  // namespace

// Opens examined but prints shown, so the two paths may differ.
std::string DescribeFailure(const char *shown, const char *examined, int result,
                            const std::string &library_output) {
    std::string cause;
    switch (result) {
        case FINGER_BAD_FILE:
            cause = FileCause(examined);
            break;
        case FINGER_NO_MEMORY:
            cause = "out of memory";
            break;
        case FINGER_READ_ERROR:
            cause = library_output.find("not closed") != std::string::npos
                        ? "the file could not be closed"
                        : "read error while reading the records";
            break;
        case FINGER_INTERNAL:
            cause = "internal decoder error";
            break;
        default:
            break;
    }
    // An empty cause means that the code is not handled above or that the file looked fine; the
    // fixed text below covers a silent library.
    if (cause.empty()) {
        cause = Tidy(library_output);
    }
    if (cause.empty()) {
        cause = "analysis failed";
    }
    char suffix[32];
    snprintf(suffix, sizeof suffix, " (result %d)", result);
    return std::string(shown) + ": " + cause + suffix;
}

}  // namespace fingerscan_tool
