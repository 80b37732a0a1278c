// What the sdbupdate command prints: lines for people, or one JSON object
// for scripts (--json).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "options.h"

namespace sdbcli {

// s as a JSON string literal, quotes included.
std::string JsonText(const std::string &s);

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
};

// Prints the result (or the failure) and gives the exit status: 0 success,
// 1 failure, 3 paused.
int Finish(const Options &o, int32_t code, const Result &r, bool paused = false);

}  // namespace sdbcli
