// What sdbupdate keeps in the update directory between runs: for each
// control item the version now installed and the one before it (the content
// of the roll-back directory). The file, DIR/sdbupdate.state, has one line
// per item, "ITEM VERSION PREVIOUS", with '-' for no version and %XX for
// blanks, '%' and control characters in the texts. It is replaced as a whole
// (written beside it, then renamed), so a crash leaves the old or the new one.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace sdbcli {

struct ItemState {
    std::string version;   // installed; empty when unknown
    std::string previous;  // kept for a roll-back; empty when none
};

class UpdateState {
  public:
    static std::string PathFor(const std::string &dir) { return dir + "/sdbupdate.state"; }

    // Reads DIR's file; a missing file is an empty state. Lines that cannot
    // be read are skipped with a warning each in *warnings. False only when
    // the file exists but cannot be read, with the reason in *error.
    bool Load(const std::string &dir, std::vector<std::string> *warnings, std::string *error);
    // The item's state, or an empty one.
    ItemState Get(const std::string &item) const;
    void Set(const std::string &item, const ItemState &state);
    // Writes the file for the directory given to Load.
    bool Save(std::string *error) const;

  private:
    std::string dir_;
    std::map<std::string, ItemState> items_;
};

}  // namespace sdbcli
