// Installing unpacked rules without ever showing a half-written directory:
// a package is unpacked into DIR.new beside the install directory DIR and
// swapped in by a rename, the content it replaces kept as DIR.previous. A
// failed unpacking removes DIR.new and leaves DIR as it was. Callers hold the
// run lock, which makes DIR.new theirs.
#pragma once

#include <functional>
#include <string>

namespace sdbcli {

// Unpacks archive into dir (empty, existing); false with *error on failure.
using Unpacker =
    std::function<bool(const std::string &archive, const std::string &dir, std::string *error)>;

struct InstallResult {
    bool installed = false;  // DIR now holds the new content
    std::string error;       // why not, or what went wrong after the swap
};

// How two directories trade places: one atomic exchange where the filesystem
// offers it, otherwise (or with kRenames) three plain renames.
enum class SwapMode { kExchange, kRenames };

InstallResult InstallPackage(const std::string &dir, const std::string &archive,
                             const Unpacker &unpack, SwapMode mode = SwapMode::kExchange);

// Makes DIR.previous the install directory again; the content it replaces
// becomes DIR.previous, so a second roll-back undoes the first.
InstallResult RollBack(const std::string &dir, SwapMode mode = SwapMode::kExchange);

// Whether path is a directory (not a link to one).
bool IsDirectory(const std::string &path);

// DIR without trailing slashes, and its two siblings.
std::string InstallDirName(const std::string &dir);
inline std::string StagingDirName(const std::string &dir) {
    return InstallDirName(dir) + ".new";
}
inline std::string PreviousDirName(const std::string &dir) {
    return InstallDirName(dir) + ".previous";
}

}  // namespace sdbcli
