// fingerscan: analyses a classic pcap capture with libfingerscan and prints the
// result record as a report, or as JSON with --json. The exit status is the
// library's result (0 success, 1 bad file, 2 out of memory, 3 read error,
// 4 internal error); 64 for a usage error, 74 when the report cannot be written.
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#include "diagnose.h"
#include "fingerscan.h"
#include "report.h"

namespace {

constexpr int kUsageError = 64;
constexpr int kOutputError = 74;

const char kUsage[] =
    "usage: fingerscan [--json] CAPTURE\n"
    "\n"
    "Analyses a classic pcap capture (Ethernet, IPv4, TCP, UDP, DNS, HTTP) and\n"
    "prints packet counts, ratios and the top five of each statistic.\n"
    "\n"
    "  --json      print the result as JSON instead of a report\n"
    "  -h, --help  print this help\n"
    "  --version   print the program's version\n"
    "\n"
    "The capture must be in this machine's byte order with Ethernet link type,\n"
    "and writable: the analysis opens it for update, although it only reads it.\n"
    "Exit status: 0 success, 1 bad or unreadable file, 2 out of memory,\n"
    "3 read error, 4 internal error, 64 usage error, 74 output error.\n";

// The library prints its diagnostics on standard output. They are kept apart
// so that the report (or the JSON) stays clean, and used to explain failures.
class StdoutCapture {
  public:
    StdoutCapture() {
        fflush(stdout);
        saved_ = dup(STDOUT_FILENO);
        sink_ = memfd_create("fingerscan-messages", MFD_CLOEXEC);
        if (saved_ >= 0 && sink_ >= 0) {
            dup2(sink_, STDOUT_FILENO);
        }
    }
    StdoutCapture(const StdoutCapture &) = delete;
    StdoutCapture &operator=(const StdoutCapture &) = delete;
    ~StdoutCapture() { Finish(); }

    // Restores standard output and returns what was written meanwhile.
    std::string Finish() {
        std::string text;
        if (saved_ < 0) {
            return text;
        }
        fflush(stdout);
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
        saved_ = -1;
        if (sink_ >= 0) {
            char buffer[4096];
            ssize_t n;
            lseek(sink_, 0, SEEK_SET);
            while ((n = read(sink_, buffer, sizeof buffer)) > 0) {
                text.append(buffer, static_cast<size_t>(n));
            }
            close(sink_);
            sink_ = -1;
        }
        return text;
    }

  private:
    int saved_ = -1;
    int sink_ = -1;
};

}  // namespace

int main(int argc, char **argv) {
    bool json = false;
    const char *path = nullptr;
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        if (options && (strcmp(arg, "-h") == 0 || strcmp(arg, "--help") == 0)) {
            fputs(kUsage, stdout);
            return 0;
        }
        if (options && strcmp(arg, "--version") == 0) {
            printf("fingerscan %s\n", SDB_PROJECT_VERSION);
            return 0;
        }
        if (options && strcmp(arg, "--json") == 0) {
            json = true;
        } else if (options && strcmp(arg, "--") == 0) {
            options = false;
        } else if (options && arg[0] == '-' && arg[1] != '\0') {
            fprintf(stderr, "fingerscan: unknown option %s\n%s", arg, kUsage);
            return kUsageError;
        } else if (path == nullptr) {
            path = arg;
        } else {
            fprintf(stderr, "fingerscan: one capture at a time\n%s", kUsage);
            return kUsageError;
        }
    }
    if (path == nullptr) {
        fprintf(stderr, "fingerscan: no capture given\n%s", kUsage);
        return kUsageError;
    }

    static FingerResult result;  // 18 kB: kept off the stack
    StdoutCapture capture;
    int rc = startFingerAnalysis(path, &result);
    std::string messages = capture.Finish();
    if (rc != FINGER_OK) {
        fprintf(stderr, "fingerscan: %s\n",
                fingerscan_tool::DescribeFailure(path, rc, messages).c_str());
        return rc;
    }
    std::string text = json ? fingerscan_tool::JsonReport(path, result)
                            : fingerscan_tool::TextReport(path, result);
    if (fwrite(text.data(), 1, text.size(), stdout) != text.size() || fflush(stdout) != 0) {
        perror("fingerscan: writing the report");
        return kOutputError;
    }
    return 0;
}
