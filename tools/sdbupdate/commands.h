// The sdbupdate command's operations, one per public entry point.
#pragma once

#include <cstdint>
#include <string>

#include "options.h"

namespace sdbcli {

// Throws UsageError for an unknown command or a wrong number of arguments.
void CheckCommandLine(const Options &o);

// Checks what is local (key line, directory, archive), then runs o.command;
// the exit status. Throws UsageError for a value that does not fit its field.
int RunCommand(const Options &o);

// The cause of a library failure, with what the callbacks saw: the name
// that did not resolve, or the local file and the system's reason.
std::string Cause(const Options &o, int32_t code);

}  // namespace sdbcli
