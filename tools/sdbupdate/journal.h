// The install journal, DIR/sdbupdate.journal beside the state file. Before
// the first rename of an install or a roll-back the command records there
// what it is about to do and what the item's state will be once it is done;
// the record goes when the state file says so. A run that finds a record
// finishes that step before anything else, so a crash at any point leaves
// one whole version in the install directory and the next run completes
// the work.
#pragma once

#include <optional>
#include <string>

#include "install.h"
#include "safe_dir.h"
#include "update_state.h"

namespace sdbcli {

struct JournalRecord {
    std::string item;
    Step step;
    ItemState after;   // the item's state once the step is done
    std::string file;  // the package an install unpacked ("" for a roll-back)
};

class Journal {
  public:
    static constexpr const char *kName = "sdbupdate.journal";

    explicit Journal(const SafeDir &dir) : dir_(dir) {}

    // The record an interrupted run left, if any. False when the file
    // cannot be read or is not one record, with *error naming it.
    bool Read(std::optional<JournalRecord> *record, std::string *error) const;
    // Records r durably (the file and the directory are flushed).
    bool Write(const JournalRecord &r, std::string *error) const;
    bool Clear(std::string *error) const;

  private:
    const SafeDir &dir_;
};

// Whether name is one of the files the command keeps in DIR (the state, the
// lock, the journal, or a temporary of one of them): no package or unpacked
// file may take such a name.
bool IsOwnFileName(const std::string &name);

}  // namespace sdbcli
