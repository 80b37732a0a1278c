// Byte-level text helpers of the sdbupdate command.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace sdbcli {

// The length of the well-formed UTF-8 sequence at the start of s (1 to 4),
// or 0 when s starts with a byte that begins none.
size_t Utf8SequenceLength(std::string_view s);

// s with every byte that is not part of well-formed UTF-8, and every control
// character but tab, written as \xNN: safe on a terminal and in a log file.
std::string Printable(std::string_view s);

// Whether s holds a control character (tab and DEL included).
bool HasControlCharacter(std::string_view s);

// s as a JSON string literal, quotes included; bytes that are not UTF-8
// appear as the text \xNN, so the document stays valid UTF-8.
std::string JsonText(const std::string &s);

}  // namespace sdbcli
