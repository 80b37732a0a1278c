// fingerscan: analyses a packet capture with libfingerscan and prints the
// result record as a report, or as JSON with --json; --html also writes a
// report to open in a browser. The exit status is the library's result (0
// success, 1 bad file, 2 out of memory, 3 read error, 4 internal error); 1
// when an output cannot be written, 64 for a usage error.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

#include "capture_input.h"
#include "diagnose.h"
#include "fingerscan.h"
#include "html_report.h"
#include "output.h"
#include "report.h"
#include "stream_options.h"
#include "threads.h"

using fingerscan_tool::Emit;
using fingerscan_tool::kOutputError;
using fingerscan_tool::StdoutCapture;

namespace {

constexpr int kUsageError = 64;

const char kUsage[] =
    "usage: fingerscan [--json] [--html OUT.html] [--threads N] CAPTURE\n"
    "       fingerscan [--json] [--html OUT.html] [--threads N] [WINDOWS]\n"
    "                  {CAPTURE | - | --interface IF}\n"
    "\n"
    "Analyses a packet capture (Ethernet, IPv4, TCP, UDP, DNS, HTTP) and prints\n"
    "packet counts, ratios and the top five of each statistic.\n"
    "\n"
    "  --json           print the result as JSON instead of a report\n"
    "  --html OUT.html  also write the report as one self-contained HTML page\n"
    "  --threads N      worker threads for the analysis (default: one per idle\n"
    "                   processor, at most 11); 1 keeps it on the calling thread\n"
    "  -h, --help       print this help\n"
    "  --version        print the program's version\n"
    "\n"
    "Live capture, standard input and windows (a CAPTURE of - is read from\n"
    "standard input, pcap or pcapng as tcpdump -w - writes it, gzip too):\n"
    "  --interface IF        capture on interface IF (needs CAP_NET_RAW)\n"
    "  --filter EXPR         keep only what the BPF filter EXPR matches\n"
    "  --snaplen N           bytes kept of each frame on IF (default 262144)\n"
    "  --no-promisc          leave IF out of promiscuous mode\n"
    "  --buffer-bytes N      kernel capture buffer for IF (default 64M)\n"
    "  --window SECONDS      a record per SECONDS of packet time\n"
    "  --window-packets N    a record per N records\n"
    "  --count K             stop after K windows\n"
    "  --window-bytes N      memory for one window, or for converting a capture\n"
    "                        (default 256M); a window that reaches it closes early\n"
    "Sizes take a K, M or G suffix. With windows, --json prints one object per\n"
    "line with a \"window\" member, and --html is replaced after every window.\n"
    "Ctrl-C or SIGTERM ends the run after the window in progress is printed.\n"
    "\n"
    "Captures may be classic pcap (either byte order, micro- or nanosecond\n"
    "timestamps), pcapng with Ethernet interfaces, or either of them gzip-\n"
    "compressed; all but native classic pcap are converted in memory. Any\n"
    "capture you may read will do; it is never written.\n"
    "\n"
    "What is counted: IPv4 over Ethernet only (no IPv6, no VLAN tags, no other\n"
    "link types); HTTP only in TCP segments to port 80, header values only where\n"
    "one space follows the colon (\"Host: x\"; \"Host:x\" is not counted); DNS\n"
    "only over UDP. UDP payload windows rank the first and last 4 and 8 bytes of\n"
    "each datagram.\n"
    "Exit status: 0 success, 1 bad or unreadable file or an output that cannot\n"
    "be written, 2 out of memory, 3 read error, 4 internal error, 64 usage error.\n";

// A failure as the user sees it: one line on standard error, or with --json
// one JSON object on standard output; gives status.
int Fail(bool json, const std::string &message, int status, const char *capture = nullptr) {
    if (json) {
        std::string out = "{";
        if (capture != nullptr) {
            out += "\"capture\":" + fingerscan_tool::JsonString(capture) + ",";
        }
        out += "\"result\":" + std::to_string(status) +
               ",\"error\":" + fingerscan_tool::JsonString(message) + "}\n";
        return Emit(stdout, out, "standard output") ? status : kOutputError;
    }
    fprintf(stderr, "fingerscan: %s\n", message.c_str());
    return status;
}

// A usage error: the one thing wrong and where to read more, not the whole help.
int UsageError(bool json, const std::string &message) {
    if (json) {
        return Fail(true, message + " (try fingerscan --help)", kUsageError);
    }
    fprintf(stderr, "fingerscan: %s\ntry `fingerscan --help`\n", message.c_str());
    return kUsageError;
}

}  // namespace

int main(int argc, char **argv) {
    // A closed pipe is an output error with a message, not a silent death.
    signal(SIGPIPE, SIG_IGN);
    bool json = false;
    const char *html = nullptr;
    unsigned threads = fingerscan_tool::DefaultThreads();
    const char *path = nullptr;
    bool options = true;
    fingerscan_tool::StreamOptions stream;
    std::string wrong;
    int taken = 0;
    // --json shapes even the errors of the options before it.
    for (int i = 1; i < argc && strcmp(argv[i], "--") != 0; ++i) {
        json = json || strcmp(argv[i], "--json") == 0;
    }
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        if (options && (strcmp(arg, "-h") == 0 || strcmp(arg, "--help") == 0)) {
            return Emit(stdout, kUsage, "standard output") ? 0 : kOutputError;
        }
        if (options && strcmp(arg, "--version") == 0) {
            return Emit(stdout, "fingerscan " SDB_PROJECT_VERSION "\n", "standard output")
                       ? 0
                       : kOutputError;
        }
        if (options && strcmp(arg, "--json") == 0) {
            json = true;
        } else if (options && strcmp(arg, "--html") == 0) {
            if (i + 1 >= argc) {
                return UsageError(json, "--html needs a file name");
            }
            html = argv[++i];
        } else if (options && strcmp(arg, "--threads") == 0) {
            char *end = nullptr;
            const unsigned long n = i + 1 < argc ? strtoul(argv[i + 1], &end, 10) : 0;
            if (end == nullptr || *end != '\0' || argv[i + 1][0] == '-' || n == 0 || n > 1024) {
                return UsageError(json, "--threads needs a number from 1 to 1024");
            }
            threads = static_cast<unsigned>(n);
            ++i;
        } else if (options &&
                   (taken = fingerscan_tool::ParseStreamOption(argc, argv, &i, &stream, &wrong))) {
            if (taken < 0) {
                return UsageError(json, wrong);
            }
        } else if (options && strcmp(arg, "--") == 0) {
            options = false;
        } else if (options && arg[0] == '-' && arg[1] != '\0') {
            return UsageError(json, std::string("unknown option ") + arg);
        } else if (path == nullptr) {
            path = arg;
        } else {
            return UsageError(json, "one capture at a time");
        }
    }
    if (fingerscan_tool::WantsStream(stream, path, &wrong)) {
        if (!wrong.empty()) {
            return UsageError(json, wrong);
        }
        setFingerAnalysisThreads(threads);
        setFingerAnalysisReadOnly(1);
        return fingerscan_tool::RunStream(stream, path, json, html);
    }
    if (path == nullptr) {
        return UsageError(json, "no capture given");
    }

    fingerscan_tool::CaptureInput input;
    input.set_limit(stream.windows.bytes);
    if (!input.Open(path)) {
        return Fail(json,
                    std::string(path) + ": " + input.refusal() + " (result " +
                        std::to_string(FINGER_BAD_FILE) + ")",
                    FINGER_BAD_FILE, path);
    }
    static FingerResult result;  // 18 kB: kept off the stack
    // The records are counted on a second thread: a pass over the file that
    // would otherwise add to the analysis' time.
    std::thread counting([&input] { input.CountRecords(); });
    setFingerAnalysisThreads(threads);
    setFingerAnalysisReadOnly(1);  // a capture is only read: any readable one will do
    StdoutCapture capture;
    int rc = startFingerAnalysis(input.analysed_path().c_str(), &result);
    std::string messages = capture.Finish();
    counting.join();
    for (const std::string &warning : input.warnings()) {
        fprintf(stderr, "fingerscan: %s: %s\n", path, warning.c_str());
    }
    if (rc != FINGER_OK) {
        return Fail(
            json,
            fingerscan_tool::DescribeFailure(path, input.analysed_path().c_str(), rc, messages), rc,
            path);
    }
    std::string text = json ? fingerscan_tool::JsonReport(path, result)
                            : fingerscan_tool::TextReport(path, result);
    bool ok = Emit(stdout, text, "the report");
    if (html != nullptr) {
        struct stat st;
        fingerscan_tool::HtmlSource source;
        source.name = path;
        source.size = stat(path, &st) == 0 ? static_cast<unsigned long long>(st.st_size) : 0;
        source.frames = input.frames();
        source.format = input.format();
        source.warnings = input.warnings();
        ok = fingerscan_tool::WriteFile(html, fingerscan_tool::HtmlReport(source, result)) && ok;
    }
    return ok ? rc : kOutputError;
}
