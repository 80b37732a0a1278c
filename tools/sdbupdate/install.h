// Installing unpacked rules without ever showing a half-written directory:
// a package is unpacked into DIR.new beside the install directory DIR and
// swapped in by a rename, the content it replaces kept as DIR.previous. A
// failed unpacking removes DIR.new and leaves DIR as it was. Callers hold the
// run lock, which makes DIR.new theirs.
//
// The moves of the trees are described by a Step before the first of them
// is made, naming each tree by its directory's inode number. Finishing a step
// looks for the trees wherever an interrupted run may have left them and
// takes only the moves still missing, so a step recorded in a journal can be
// finished by the next run, and finishing it twice does nothing more.
#pragma once

#include <sys/types.h>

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

// The moves that put the tree incoming in DIR and the tree outgoing (which
// DIR holds; 0 when DIR does not exist) in DIR.previous.
struct Step {
    enum class Kind { kInstall, kRollBack };
    Kind kind = Kind::kInstall;
    std::string dir;     // the install directory, without trailing slashes
    ino_t incoming = 0;  // DIR.new for an install, DIR.previous for a roll-back
    ino_t outgoing = 0;
};

// Unpacks archive into DIR.new: the step that installs it, nothing moved
// yet. False with *error when it does not unpack (DIR.new is removed then).
bool PrepareInstall(const std::string &dir, const std::string &archive, const Unpacker &unpack,
                    Step *step, std::string *error);
// The step that swaps DIR.previous back in.
bool PrepareRollBack(const std::string &dir, Step *step, std::string *error);
// Takes the moves of step that are still to be made; the content DIR.previous
// held before an install is removed.
InstallResult FinishStep(const Step &step, SwapMode mode = SwapMode::kExchange);

// Prepares and finishes in one go.
InstallResult InstallPackage(const std::string &dir, const std::string &archive,
                             const Unpacker &unpack, SwapMode mode = SwapMode::kExchange);

// Makes DIR.previous the install directory again; the content it replaces
// becomes DIR.previous, so a second roll-back undoes the first.
InstallResult RollBack(const std::string &dir, SwapMode mode = SwapMode::kExchange);

// The inode number of the directory at path (not a link to one); 0 for none.
ino_t TreeId(const std::string &path);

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
// Where an install parks what DIR.previous held until the new tree is in.
inline std::string DiscardDirName(const std::string &dir) {
    return InstallDirName(dir) + ".discard";
}

}  // namespace sdbcli
