// Readable causes for the library's result codes and update statuses.
#pragma once

#include <cstdint>
#include <string>

namespace sdbcli {

// What a result code means, e.g. "the package failed its MD5 check twice".
std::string CauseText(uint32_t code);
// The name of an update status (enumOfTevUpdateStatus).
const char *StatusText(uint32_t status);
// What a libGetVersion result number means.
const char *VersionResultText(uint32_t number);

}  // namespace sdbcli
