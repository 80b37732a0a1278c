// sdbupdate mirror: keeps --dir as a tree a static web server can serve as
// the --mirror of a fleet. For each item the newest package lies at the
// path the update answer names, and DIR/index.json lists what the tree
// holds, newest first:
//
//   {"packages": [{"item": "IPS", "version": "2.0", "path": "sdb/IPS_2.0.zip",
//                  "size": 120000, "md5": "…", "time": "2027-01-04T08:00:00Z"}, …]}
//
// A package is fetched into DIR/.incoming/ITEM/, checked against the
// answer's digest by the library, and renamed into place, so a reader sees
// the old tree or the new one, never half a file; the index is replaced the
// same way. Older packages of an item beyond the newest --keep are removed.
#pragma once

#include <string>
#include <vector>

#include "options.h"

namespace sdbcli {

// The exit status: 0 something new, 10 the tree was current, 1 a failure,
// 3 paused by Ctrl-C, 4 another run holds the lock.
int RunMirror(const Options &o);

// Whether a path the update answer names may be placed below the tree: a
// relative path of plain segments (a leading '/' is dropped), none empty,
// "." or "..", none starting with '.', no backslash or control character,
// and not the name of the index or of the command's own files.
// The placed path, or "" when it may not.
std::string TreePath(const std::string &answerPath);

}  // namespace sdbcli
