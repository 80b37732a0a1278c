// Unpacking a verified package with the library's extraction, for install.
#pragma once

#include <string>

namespace sdbcli {

// Unpacks archive into dir, an empty directory: the library extracts from
// the directory it writes to, so a copy of the archive goes there first and
// is removed again. False with *error when the library refuses the package,
// when it holds no files, or when the copy cannot be made.
bool UnpackWithLibrary(const std::string &archive, const std::string &dir, std::string *error);

}  // namespace sdbcli
