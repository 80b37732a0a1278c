// Rendering of a FingerResult for people (a text report) and for scripts (JSON).
#ifndef FINGERSCAN_TOOL_REPORT_H
#define FINGERSCAN_TOOL_REPORT_H

#include <cstdint>
#include <cstdio>
#include <string>

#include "fingerscan.h"

namespace fingerscan_tool {

// Both writers leave out ranking entries with a zero count (the record's padding).
std::string TextReport(const char *capture, const FingerResult &r);
std::string JsonReport(const char *capture, const FingerResult &r);

// printf into a growing string.
__attribute__((format(printf, 2, 3))) void Put(std::string &out, const char *format, ...);

// Length of a content field, zero-filled to width; a content of full width
// has no terminator.
size_t ContentLength(const uint8_t *content, size_t width);

// Printable ASCII: the bytes shown as themselves.
bool Printable(uint8_t c);

// Bytes as two hex digits each, separated by spaces.
std::string Hex(const uint8_t *bytes, size_t n);

// Labels of the record's groups, for people and as JSON keys.
extern const char *const kLengthBuckets[5];
extern const char *const kTcpFlags[5];
extern const char *const kTcpFlagKeys[5];
extern const char *const kMethods[3];
extern const char *const kMethodKeys[3];
extern const char *const kUdpWindows[FINGER_UDP_BLOCKS];
extern const char *const kUdpWindowKeys[FINGER_UDP_BLOCKS];
extern const size_t kUdpWindowWidth[FINGER_UDP_BLOCKS];
extern const char *const kHttpBlocks[FINGER_HTTP_BLOCKS];
extern const char *const kHttpBlockKeys[FINGER_HTTP_BLOCKS];
extern const char *const kDnsBlocks[FINGER_DNS_BLOCKS];
extern const char *const kDnsBlockKeys[FINGER_DNS_BLOCKS];

// JSON string literal for arbitrary bytes: each byte becomes the code point of
// the same value, so the text is valid JSON whatever the capture held.
std::string JsonString(const unsigned char *bytes, size_t n);
std::string JsonString(const std::string &text);

}  // namespace fingerscan_tool

#endif
