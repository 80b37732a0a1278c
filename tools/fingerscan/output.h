// The command's streams: what it prints, and the library's own diagnostics
// kept off standard output while an analysis runs.
#ifndef FINGERSCAN_TOOL_OUTPUT_H
#define FINGERSCAN_TOOL_OUTPUT_H

#include <cstdio>
#include <string>

namespace fingerscan_tool {

// The exit status when an output cannot be written.
constexpr int kOutputError = 1;

// Writes all of text to stream; false (with a message) when it cannot.
bool Emit(FILE *stream, const std::string &text, const char *what);

// Writes the n bytes at data to fd, whatever a signal interrupts; false,
// with errno set, when it cannot.
bool WriteAll(int fd, const void *data, size_t n);

// Writes text into path in place; false (with a message) when it cannot.
bool WriteFile(const char *path, const std::string &text);

// Replaces path with text through a temporary file in the same directory
// and a rename, so a reader sees the old page or the new one, never half.
bool ReplaceFile(const char *path, const std::string &text);

// The library prints its diagnostics on standard output. They are kept apart
// so that the report (or the JSON) stays clean, and used to explain failures.
class StdoutCapture {
  public:
    StdoutCapture();
    StdoutCapture(const StdoutCapture &) = delete;
    StdoutCapture &operator=(const StdoutCapture &) = delete;
    ~StdoutCapture() { Finish(); }

    // Restores standard output and returns what was written meanwhile.
    std::string Finish();

  private:
    int saved_ = -1;
    int sink_ = -1;
};

}  // namespace fingerscan_tool

#endif
