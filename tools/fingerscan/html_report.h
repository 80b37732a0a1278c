// The result record as one self-contained HTML page: inline SVG charts and
// CSS, no script, nothing loaded from elsewhere, so that the report of an
// untrusted capture is safe to open and opens without network.
#ifndef FINGERSCAN_TOOL_HTML_REPORT_H
#define FINGERSCAN_TOOL_HTML_REPORT_H

#include <string>
#include <vector>

#include "fingerscan.h"

namespace fingerscan_tool {

// What the page says about the capture beside the record.
struct HtmlSource {
    std::string name;  // as the user gave it
    unsigned long long size = 0;
    unsigned long long frames = 0;
    std::string format;  // "pcapng, gzip", or empty
    std::vector<std::string> warnings;
};

std::string HtmlReport(const HtmlSource &source, const FingerResult &r);

// A captured value for a page: printable ASCII as itself, a backslash as
// "\\", every other byte as \xNN; then HTML-escaped. Values longer than
// max_bytes are cut (with "…"), and *cut says so.
std::string HtmlValue(const unsigned char *bytes, size_t n, size_t max_bytes, bool *cut);

}  // namespace fingerscan_tool

#endif
