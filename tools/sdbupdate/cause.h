// Readable causes for the library's result codes and update statuses. The
// one table of causes lives in cause.cc.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sdbupdate_errors.h"

namespace sdbcli {

// What a result code means, e.g. "the package failed its MD5 check twice",
// or nothing for a code the library does not return.
std::optional<std::string> KnownCause(uint32_t code);
// The codes the table explains one by one (composed codes left out).
std::vector<uint32_t> ExplainedCodes();
// KnownCause, or a text saying the code is unknown.
std::string CauseText(uint32_t code);
// Whether the download stopped because the host asked it to pause.
bool IsPaused(int32_t code);
// The update server's "no update" answer (resCode 420).
constexpr int32_t kNoUpdate = TEV_ERR_SERVER_BASE | 420;
// The name of an update status (enumOfTevUpdateStatus).
const char *StatusText(uint32_t status);

}  // namespace sdbcli
