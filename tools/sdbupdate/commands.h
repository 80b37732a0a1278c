// The sdbupdate command's operations, one per public entry point.
#pragma once

#include "options.h"

namespace sdbcli {

// Whether name is one of the commands.
bool KnownCommand(const std::string &name);

// Runs o.command; the exit status.
int RunCommand(const Options &o);

}  // namespace sdbcli
