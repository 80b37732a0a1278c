// Rendering of a FingerResult for people (a text report) and for scripts (JSON).
#ifndef FINGERSCAN_TOOL_REPORT_H
#define FINGERSCAN_TOOL_REPORT_H

#include <cstdio>
#include <string>

#include "fingerscan.h"

namespace fingerscan_tool {

// Both writers leave out ranking entries with a zero count (the record's padding).
std::string TextReport(const char *capture, const FingerResult &r);
std::string JsonReport(const char *capture, const FingerResult &r);

// JSON string literal for arbitrary bytes: each byte becomes the code point of
// the same value, so the text is valid JSON whatever the capture held.
std::string JsonString(const unsigned char *bytes, size_t n);

}  // namespace fingerscan_tool

#endif
