// Why an analysis failed, in words a user can act on.
#ifndef FINGERSCAN_TOOL_DIAGNOSE_H
#define FINGERSCAN_TOOL_DIAGNOSE_H

#include <string>

namespace fingerscan_tool {

// Describes the failure of an analysis with the library's result (non-zero).
// shown is the capture as the user named it, examined the file the library
// read (a converted copy, or the same path). library_output is what the
// library printed; it is the fallback when the file itself shows no cause.
std::string DescribeFailure(const char *shown, const char *examined, int result,
                            const std::string &library_output);

}  // namespace fingerscan_tool

#endif
