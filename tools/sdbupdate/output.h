// What the sdbupdate command prints: lines for people, or one JSON object
// for scripts (--json), on success and on every failure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "options.h"
#include "text.h"

namespace sdbcli {

// One result: key-value pairs (values already JSON) for --json, lines otherwise.
struct Result {
    std::vector<std::pair<std::string, std::string>> json;
    std::vector<std::string> lines;
    void Text(const std::string &key, const std::string &value) {
        json.emplace_back(key, JsonText(value));
    }
    void Number(const std::string &key, unsigned long long value) {
        json.emplace_back(key, std::to_string(value));
    }
    void Raw(const std::string &key, const std::string &value) { json.emplace_back(key, value); }
    // The pairs as one JSON object.
    std::string Object() const;
};

// Prints the result, or the failure with its cause and code; gives the exit
// status: 0 success, 1 failure, 3 paused.
int Finish(const Options &o, int32_t code, const std::string &cause, const Result &r,
           bool paused = false);

// A failure without a library code (usage, a local file, the key line):
// the message on standard error, or the JSON object; gives status.
int Fail(const Options &o, int status, const std::string &message);

// One line "sdbupdate: MESSAGE" on standard error.
void Error(const std::string &message);

// What a result code means, with the TLS layer's reason when the secure
// connection failed.
std::string Explain(int32_t code);

// For a code whose failure was a connect: what was being reached, where, and
// the system's reason, as the adapter recorded them.
std::optional<std::string> ConnectFailure(const Options &o, int32_t code);

// A download record's status in words, with the connect failure's reason
// for the status the clients set on any failed connect.
std::string StatusDescription(uint32_t status);

// A result code as "0x..." in upper-case hexadecimal.
std::string Hex(int32_t code);

// Writes text to the command's standard output.
void Print(const std::string &text);

// Flushes standard output; 0, or 1 with a message when it could not be written.
int CloseOutput();

}  // namespace sdbcli
