// The sdbupdate configuration file: one "key = value" per line, where a key
// is a long option's name without the dashes; blank lines and lines whose
// first non-blank character is '#' are ignored. A '#' after a value belongs
// to the value (commands and URLs may hold one).
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace sdbcli {

enum class ApplyResult { kOk, kUnknownKey, kBadValue };

// Applies one setting; for kBadValue *why says what is wrong with the value.
using ConfigApply =
    std::function<ApplyResult(const std::string &key, const std::string &value, std::string *why)>;

// Reads path and applies every setting in file order. False at the first
// unreadable file, malformed line, unknown key or bad value, with *error
// naming the file and line ("FILE:LINE: unknown key 'x'").
bool ReadConfigFile(const std::string &path, const ConfigApply &apply, std::string *error);

// The same for text already read (name stands for the file in messages).
bool ParseConfigText(const std::string &name, const std::string &text, const ConfigApply &apply,
                     std::string *error);

// A warning when a file that holds a secret can be read by other users (or
// written by anyone but its owner); nothing when its permissions are tight or
// it cannot be examined (reading it will report that).
std::optional<std::string> SecretFileWarning(const std::string &path);

}  // namespace sdbcli
