// Where the library's log lines go: never to standard output. The adapter
// prints some of its diagnostics straight to file descriptor 1, so the
// command moves its own output to a copy of that descriptor and reads
// whatever lands on 1 as log lines.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

namespace sdbcli {

// Points descriptor 1 at a pipe read by a thread of ours; CommandOut() then
// writes to the original standard output. false and the reason on failure.
bool CaptureLibraryOutput(std::string *error);

// The command's own standard output (the real one, even while captured).
FILE *CommandOut();

// Log lines go to standard error (escaped) when verbose, and to the file at
// path when it is not empty (appended, escaped the same way).
bool SetLogTargets(bool verbose, const std::string &path, std::string *error);

// Whether any log line is wanted at all.
bool LogWanted();

// One log line (a trailing line break is dropped).
void LogLine(std::string_view line);

// Called before a log line is written to standard error, with the stderr
// lock held: the progress bar ends its line there.
void SetBeforeStderrLine(void (*fn)());

// Held by everyone who writes to standard error while the capture runs.
std::mutex &StderrMutex();

// Flushes what the library printed, stops the reader and closes the log.
void EndCapture();

}  // namespace sdbcli
