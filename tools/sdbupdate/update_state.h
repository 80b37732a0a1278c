// What sdbupdate keeps in the update directory between runs: for each
// control item the version now installed and the one before it (the content
// of the roll-back directory). The file, DIR/sdbupdate.state, has one line
// per item, "ITEM VERSION PREVIOUS", with '-' for no version and %XX for
// blanks, '%' and control characters in the texts; with an install
// directory two more fields name the trees that hold the two versions (their
// inode numbers), so a roll-back can tell that DIR.previous still holds the
// version recorded for it. It is replaced as a whole (written beside it,
// then renamed), so a crash leaves the old or the new one.
#pragma once

#include <sys/types.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "safe_dir.h"

namespace sdbcli {

struct ItemState {
    std::string version;     // installed; empty when unknown
    std::string previous;    // kept for a roll-back; empty when none
    ino_t tree = 0;          // the install directory holding version; 0 unknown
    ino_t previousTree = 0;  // DIR.previous, holding previous; 0 unknown
};

// A text as one blank-free field of the state and journal files, and back.
std::string EncodeField(const std::string &s);
bool DecodeField(const std::string &s, std::string *out);

class UpdateState {
  public:
    static constexpr const char *kName = "sdbupdate.state";
    static std::string PathFor(const std::string &dir) { return dir + "/" + kName; }

    // Reads the file in dir; a missing file is an empty state. Lines that
    // cannot be read are skipped with a warning each in *warnings. False
    // when the file exists but cannot be read, or is a link or anything but
    // a regular file with one link, with the reason in *error. dir must
    // outlive the state.
    bool Load(const SafeDir &dir, std::vector<std::string> *warnings, std::string *error);
    // The same for a directory not opened yet.
    bool Load(const std::string &dir, std::vector<std::string> *warnings, std::string *error);
    // The item's state, or an empty one.
    ItemState Get(const std::string &item) const;
    void Set(const std::string &item, const ItemState &state);
    // Writes the file for the directory given to Load.
    bool Save(std::string *error) const;

  private:
    std::unique_ptr<SafeDir> own_;
    const SafeDir *dir_ = nullptr;
    std::map<std::string, ItemState> items_;
};

}  // namespace sdbcli
