/*
 * Brings a tree of packages up to date, one item after another, under the run lock. MirrorLocked
 * loads the index and starts the library once; MirrorItem then asks whether an item's newest
 * indexed package is still current and, if not, downloads into a staging directory and lets Place
 * move the file into the tree. The index vector is shared by all items, changed in memory by Place
 * and written to disk only after the last item. Within an item the order matters: the package is
 * checked, then moved, and only then are older ones removed.
 */
#include "mirror_cmd.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <ctime>
#include <nlohmann/json.hpp>
#include <optional>

#include "callbacks.h"
#include "cause.h"
#include "commands.h"
#include "output.h"
#include "safe_dir.h"
#include "sdbupdate.h"
#include "update_run.h"

namespace sdbcli {
namespace {

using Json = nlohmann::json;

// The leading dot matters: TreePath refuses segments that start with one, so no package can be
// placed inside the staging area.
constexpr const char *kIncoming = ".incoming";
constexpr const char *kIndex = "index.json";
constexpr size_t kIndexMax = 4 << 20;

// One package of the index. The entries of an item stand newest first, which MirrorItem and Place
// rely on.
struct Entry {
    std::string item, version, path, md5, time;
    uint64_t size = 0;
};

// The outcome starts as "failed", so an early return need only set error. MirrorLocked compares
// these strings to choose the exit status, so a new outcome must be handled there too.
struct ItemOutcome {
    std::string item, outcome = "failed", error, version, path, md5;
    uint64_t size = 0;
    OST_INT32 code = 0;
    std::vector<std::string> pruned;
};

// The Z in the format is literal text, so the time has to come from gmtime_r and not from a
// local-time call.
std::string UtcNow() {
    const time_t now = time(nullptr);
    struct tm tm {};
    gmtime_r(&now, &tm);
    char buf[32];
    strftime(buf, sizeof(buf), "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

// The directory a tree path's file lies in, reached without following a
// link, and the file's name in it.
bool ParentOf(const SafeDir &tree, const std::string &path, bool create, SafeDir *parent,
              std::string *name, std::string *error) {
    // The path sdb/a.zip splits into sdb and a.zip; a path without a slash opens the tree's top
    // through an empty relative path.
    const size_t slash = path.find_last_of('/');
    *name = slash == std::string::npos ? path : path.substr(slash + 1);
    return parent->OpenBelow(tree, slash == std::string::npos ? "" : path.substr(0, slash), create,
                             error);
}

// Whether the tree holds a plain file of size bytes at path.
bool Holds(const SafeDir &tree, const std::string &path, uint64_t size) {
    // Looks at the file's kind and size without reading its content, so the digest is not computed
    // again. Passing create as false keeps the question from making directories.
    SafeDir parent;
    std::string name, error;
    struct stat st {};
    return ParentOf(tree, path, false, &parent, &name, &error) &&
           fstatat(parent.Fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
           NotAPlainFile(parent.PathOf(name), st).empty() &&
           static_cast<uint64_t>(st.st_size) == size;
}

// The index as the last run left it; a missing one is an empty tree, a
// damaged one is rebuilt (its packages are fetched again), and one that is
// no plain file of ours fails the run.
bool LoadIndex(const SafeDir &tree, std::vector<Entry> *out, std::string *error) {
    std::optional<std::string> text;
    if (!tree.ReadFile(kIndex, kIndexMax, &text, error)) {
        // A link or a FIFO planted there is refused; an unreadable file of
        // ours is rebuilt.
        if (!tree.Trouble(kIndex).empty()) {
            return false;
        }
        Error("warning: " + *error + "; rebuilding it");
        return true;
    }
    if (!text) {
        return true;
    }
    // The last argument turns exceptions off, so malformed text comes back as a discarded value
    // and is handled with the other damaged forms.
    const Json j = Json::parse(*text, nullptr, false);
    if (j.is_discarded() || !j.is_object() || !j.contains("packages") ||
        !j["packages"].is_array()) {
        Error("warning: " + tree.PathOf(kIndex) + " is not an index; rebuilding it");
        return true;
    }
    for (const Json &p : j["packages"]) {
        if (!p.is_object()) {
            continue;
        }
        Entry e;
        e.item = p.value("item", "");
        e.version = p.value("version", "");
        // These paths are later opened and removed, so they pass the same test as a new package's
        // path. One that fails comes out empty, and its entry is skipped below.
        e.path = TreePath(p.value("path", ""));
        e.md5 = p.value("md5", "");
        e.time = p.value("time", "");
        e.size = p.value("size", uint64_t{0});
        if (!e.item.empty() && !e.path.empty()) {
            out->push_back(e);
        }
    }
    return true;
}

bool SaveIndex(const SafeDir &tree, const std::vector<Entry> &index, std::string *error) {
    Json packages = Json::array();
    for (const Entry &e : index) {
        packages.push_back({{"item", e.item},
                            {"version", e.version},
                            {"path", e.path},
                            {"size", e.size},
                            {"md5", e.md5},
                            {"time", e.time}});
    }
    const Json j = {{"packages", packages}};
    // The replace handler substitutes invalid UTF-8 in a string, where the default handler would
    // throw.
    return tree.Replace(kIndex, j.dump(1, ' ', false, Json::error_handler_t::replace) + "\n", 0644,
                        error);
}

// The package staged and checked by the library, moved to its place, the
// index told, the oldest beyond --keep removed.
bool Place(const Options &o, const SafeDir &tree, const SafeDir &staging, const std::string &staged,
           const OST_DOWNLOAD_PACKAGE_S &pkg, const std::string &item, std::vector<Entry> &index,
           ItemOutcome &r) {
    // The path comes from the update answer, so it is tested before any directory is made for it.
    r.path = TreePath(pkg.szFilePath);
    if (r.path.empty()) {
        r.error = "the update answer's path \"" + Printable(pkg.szFilePath) +
                  "\" cannot be placed in the tree";
        return false;
    }
    SafeDir parent;
    std::string name;
    // The index and the older packages are left alone until this move has succeeded.
    if (!ParentOf(tree, r.path, true, &parent, &name, &r.error) ||
        !staging.MoveTo(staged, parent, name, &r.error)) {
        r.error = "cannot put the package in place: " + r.error;
        return false;
    }
    r.version = pkg.szVersion;
    r.md5 = pkg.szFileSign;
    r.size = pkg.ullFileSize;
    // The new entry goes in front and counts as the first one kept. With --keep 2 and old entries
    // B and A, adding C leaves C and B and removes A. An old entry with the new path is dropped
    // without a removal, because the new package now lies there.
    std::vector<Entry> next = {{item, r.version, r.path, r.md5, UtcNow(), r.size}};
    unsigned kept = 1;
    for (const Entry &e : index) {
        if (e.item != item) {
            next.push_back(e);
        } else if (e.path != r.path && kept < o.keep) {
            next.push_back(e);
            ++kept;
        } else if (e.path != r.path) {
            // A link on the way is not followed: what it leads to stays.
            std::string error;
            if ((ParentOf(tree, e.path, false, &parent, &name, &error) &&
                 parent.Remove(name, &error)) ||
                errno == ENOENT) {
                r.pruned.push_back(e.path);
            } else {
                // Costs a warning and not the item's outcome, as the new package is already in
                // place.
                Error(item + ": warning: not removed: " + error);
            }
        }
    }
    // Replaces the elements, so a pointer into the index, such as newest in MirrorItem, is invalid
    // from here on.
    index = next;
    return true;
}

ItemOutcome MirrorItem(const Options &o, const SafeDir &tree, OST_HANDLE h, const std::string &item,
                       std::vector<Entry> &index) {
    ItemOutcome r;
    r.item = item;
    // The item becomes a directory name in the staging area. The item a/b fails for its slash, and
    // .x because TreePath returns an empty string for it.
    if (TreePath(item) != item || item.find('/') != std::string::npos) {
        r.error = "the item \"" + Printable(item) + "\" cannot name a directory of the tree";
        return r;
    }
    // A copy for each item, so the item and directory set here do not carry over to the next one.
    Options io = o;
    io.item = item;
    const std::string stagingDir = std::string(kIncoming) + "/" + item;
    io.dir = tree.PathOf(stagingDir);
    Records rec = Build(io);

    // The first match is the newest, given the order of the index. The pointer must not be used
    // after Place, which reassigns the index.
    const Entry *newest = nullptr;
    for (const Entry &e : index) {
        if (e.item == item) {
            newest = &e;
            break;
        }
    }
    // Index and disk must agree: if the listed file is gone or has another size, the version query
    // is skipped and the update call is made at once.
    const bool present = newest != nullptr && Holds(tree, newest->path, newest->size);
    if (present) {
        OST_UPDATE_VERLIST_S list{};
        r.code = MarvokGetSdbVerList(h, &rec.request, &list);
        if (r.code != 0) {
            r.error = "version query failed: " + Explain(r.code);
            return r;
        }
        // A match ends the item before a staging directory is made. Any other answer, an empty
        // list included, goes on to the update call.
        if (list.nVerListNum > 0 && newest->version == list.szSdbVerList[0]) {
            r.outcome = "current";
            r.version = newest->version;
            r.path = newest->path;
            return r;
        }
    }
    // Made and checked here, then named to the library by its path.
    SafeDir staging;
    if (!staging.OpenBelow(tree, stagingDir, true, &r.error)) {
        return r;
    }
    OST_UPDATE_FILE_S file{};
    // The interrupt handling is switched off straight after the call, before the result is looked
    // at, so that none of the returns below can leave it on.
    CatchInterrupt(true);
    r.code = MarvokUpdateSdb(h, &rec.request, &file);
    CatchInterrupt(false);
    // No update means current only while the tree holds the package. Without it the code falls
    // through to the failure below, since there is nothing to serve.
    if (r.code == kNoUpdate && present) {
        r.code = 0;
        r.outcome = "current";
        r.version = newest->version;
        r.path = newest->path;
        return r;
    }
    // Returning here skips the clean-up at the end, so a paused download's partial file stays in
    // staging.
    if (r.code != 0) {
        r.outcome = StoppedByUser(r.code) ? "paused" : "failed";
        r.error = "update failed: " + Cause(o, r.code);
        return r;
    }
    // file names what arrived in staging; pkg tells the path, version, digest and size to record
    // for it.
    OST_DOWNLOAD_PACKAGE_S pkg{};
    if (MarvokGetDownloadPackage(&pkg) != 0) {
        r.error = "the library did not name the package";
        return r;
    }
    // Place runs only when the check has passed. Whichever step fails has filled r.error, and the
    // outcome stays "failed".
    if (CheckPackage(staging, file, &r.error) &&
        Place(o, tree, staging, file.szFileName, pkg, item, index, r)) {
        r.outcome = "updated";
    }
    // The item's directory goes first, because .incoming can be empty only without it. The results
    // are ignored: a leftover directory does not change the outcome.
    SafeDir incoming;
    std::string unused;
    if (incoming.OpenBelow(tree, kIncoming, false, &unused)) {
        incoming.RemoveIfEmpty(item);
        tree.RemoveIfEmpty(kIncoming);
    }
    return r;
}

std::string OutcomeJson(const ItemOutcome &r) {
    std::string pruned = "[";
    for (const std::string &p : r.pruned) {
        // A size above 1 means a path already follows the bracket, so the comma comes before every
        // path but the first.
        pruned += (pruned.size() > 1 ? "," : "") + JsonText(p);
    }
    Result j;
    j.Text("item", r.item);
    j.Text("outcome", r.outcome);
    j.Number("result", static_cast<uint32_t>(r.code));
    j.Text("resultHex", Hex(r.code));
    if (!r.error.empty()) {
        j.Text("error", r.error);
    }
    j.Text("version", r.version);
    j.Text("path", r.path);
    j.Number("size", r.size);
    j.Text("md5", r.md5);
    j.Raw("pruned", pruned + "]");
    return j.Object();
}

int MirrorLocked(const Options &o, const SafeDir &tree) {
    std::vector<Entry> index;
    std::string error;
    if (!LoadIndex(tree, &index, &error)) {
        return Fail(o, kExitFailed, "mirror failed: " + error);
    }
    Records rec = Build(o);
    // One handle serves all the items, and a failed start ends the run before any item is tried.
    OST_HANDLE h = 0;
    const OST_INT32 code =
        MarvokStartupInit(&rec.server, o.proxy ? &rec.proxy : nullptr, &rec.product, 1, &h);
    if (code != 0) {
        return Fail(o, kExitFailed,
                    "mirror failed: " + Explain(code) + " (result " + Hex(code) + ")");
    }
    std::vector<ItemOutcome> outcomes;
    // A failed item does not stop the others, but a pause ends the run: the items after it are not
    // tried and do not appear in the output.
    for (const std::string &item : o.items) {
        outcomes.push_back(MirrorItem(o, tree, h, item, index));
        if (outcomes.back().outcome == "paused") {
            break;
        }
    }
    MarvokCleanup(&h);
    bool failed = false, updated = false, paused = false;
    // The first nonzero library code in item order. It stays 0 when the failures were found by
    // this command and not by the library.
    OST_INT32 firstCode = 0;
    for (const ItemOutcome &r : outcomes) {
        failed = failed || r.outcome == "failed";
        paused = paused || r.outcome == "paused";
        updated = updated || r.outcome == "updated";
        firstCode = firstCode != 0 ? firstCode : r.code;
    }
    // Saved even when another item failed or paused, so that packages already moved into the tree
    // are listed.
    if (updated && !SaveIndex(tree, index, &error)) {
        Error(error);
        failed = true;
    }
    // The first match wins: one item updated and another failed gives kExitFailed, and one updated
    // before a pause gives kExitPaused.
    const int status = failed    ? kExitFailed
                       : paused  ? kExitPaused
                       : updated ? kExitUpdated
                                 : kExitCurrent;
    if (o.json) {
        std::vector<std::string> items;
        for (const ItemOutcome &r : outcomes) {
            items.push_back(OutcomeJson(r));
        }
        PrintRunJson(o, status, firstCode, items);
        return status;
    }
    for (const ItemOutcome &r : outcomes) {
        if (r.outcome == "current") {
            Print(Printable(r.item + ": already current (" + r.version + " at " + r.path + ")") +
                  "\n");
        } else if (r.outcome == "updated") {
            std::string line = r.item + ": mirrored " + r.version + " at " + r.path + " (" +
                               std::to_string(r.size) + " bytes)";
            for (const std::string &p : r.pruned) {
                line += ", removed " + p;
            }
            Print(Printable(line) + "\n");
        } else {
            // Takes both failed and paused items. The code is left out when it is 0, as for a path
            // that cannot be placed.
            Error(r.item + ": " + r.error + (r.code != 0 ? " (result " + Hex(r.code) + ")" : ""));
        }
    }
    return status;
}

}  // namespace

int RunMirror(const Options &o) {
    // Place always keeps the new package, so a count of 0 could not be met. The test comes before
    // the lock is taken.
    if (o.keep == 0) {
        Usage("--keep takes a number from 1 to 1000, not \"0\"");
    }
    return WithRunLock(o, [&](const SafeDir &tree) { return MirrorLocked(o, tree); });
}

}  // namespace sdbcli
