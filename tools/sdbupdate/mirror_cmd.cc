#include "mirror_cmd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "callbacks.h"
#include "cause.h"
#include "commands.h"
#include "output.h"
#include "sdbupdate.h"
#include "update_run.h"

namespace sdbcli {
namespace {

using Json = nlohmann::json;

constexpr OST_INT32 kNoUpdate = 0x60000 | 420;
constexpr const char *kIncoming = ".incoming";
constexpr size_t kIndexMax = 4 << 20;

struct Entry {
    std::string item, version, path, md5, time;
    uint64_t size = 0;
};

struct ItemOutcome {
    std::string item, outcome = "failed", error, version, path, md5;
    uint64_t size = 0;
    OST_INT32 code = 0;
    std::vector<std::string> pruned;
};

std::string UtcNow() {
    const time_t now = time(nullptr);
    struct tm tm {};
    gmtime_r(&now, &tm);
    char buf[32];
    strftime(buf, sizeof(buf), "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

bool IsRegular(const std::string &path, uint64_t *size) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return false;
    }
    *size = static_cast<uint64_t>(st.st_size);
    return true;
}

// The index as the last run left it; a missing one is an empty tree, a
// damaged one is rebuilt (its packages are fetched again).
std::vector<Entry> LoadIndex(const std::string &dir) {
    std::vector<Entry> out;
    const int fd = open((dir + "/index.json").c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT) {
            Error("warning: " + dir + "/index.json: " + strerror(errno) + "; rebuilding it");
        }
        return out;
    }
    std::string text;
    char buf[8192];
    for (ssize_t n; (n = read(fd, buf, sizeof(buf))) > 0 && text.size() <= kIndexMax;) {
        text.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    const Json j = Json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_object() || !j.contains("packages") ||
        !j["packages"].is_array()) {
        Error("warning: " + dir + "/index.json is not an index; rebuilding it");
        return out;
    }
    for (const Json &p : j["packages"]) {
        if (!p.is_object()) {
            continue;
        }
        Entry e;
        e.item = p.value("item", "");
        e.version = p.value("version", "");
        e.path = TreePath(p.value("path", ""));
        e.md5 = p.value("md5", "");
        e.time = p.value("time", "");
        e.size = p.value("size", uint64_t{0});
        if (!e.item.empty() && !e.path.empty()) {
            out.push_back(e);
        }
    }
    return out;
}

bool WriteFileAtomically(const std::string &path, const std::string &text, std::string *error) {
    const std::string tmp = path + ".tmp";
    unlink(tmp.c_str());
    const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        *error = tmp + ": cannot create: " + strerror(errno);
        return false;
    }
    bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ok = fsync(fd) == 0 && ok;
    ok = close(fd) == 0 && ok;
    if (!ok || rename(tmp.c_str(), path.c_str()) != 0) {
        *error = path + ": cannot replace: " + strerror(errno);
        unlink(tmp.c_str());
        return false;
    }
    return true;
}

bool SaveIndex(const std::string &dir, const std::vector<Entry> &index, std::string *error) {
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
    return WriteFileAtomically(dir + "/index.json",
                               j.dump(1, ' ', false, Json::error_handler_t::replace) + "\n", error);
}

// Makes the directories of a tree path below dir; none may be a link.
bool MakeParents(const std::string &dir, const std::string &path, std::string *error) {
    std::string at = dir;
    for (size_t slash = path.find('/'); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        at = dir + "/" + path.substr(0, slash);
        if (mkdir(at.c_str(), 0755) != 0 && errno != EEXIST) {
            *error = at + ": cannot create: " + strerror(errno);
            return false;
        }
        struct stat st {};
        if (lstat(at.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            *error = at + ": not a directory of the tree";
            return false;
        }
    }
    return true;
}

// The package staged and checked by the library, moved to its place, the
// index told, the oldest beyond --keep removed.
bool Place(const Options &o, const std::string &staged, const OST_DOWNLOAD_PACKAGE_S &pkg,
           const std::string &item, std::vector<Entry> &index, ItemOutcome &r) {
    r.path = TreePath(pkg.szFilePath);
    if (r.path.empty()) {
        r.error = "the update answer's path \"" + Printable(pkg.szFilePath) +
                  "\" cannot be placed in the tree";
        return false;
    }
    if (!MakeParents(o.dir, r.path, &r.error)) {
        return false;
    }
    const std::string target = o.dir + "/" + r.path;
    if (rename(staged.c_str(), target.c_str()) != 0) {
        r.error = target + ": cannot put the package in place: " + strerror(errno);
        return false;
    }
    r.version = pkg.szVersion;
    r.md5 = pkg.szFileSign;
    r.size = pkg.ullFileSize;
    std::vector<Entry> next = {{item, r.version, r.path, r.md5, UtcNow(), r.size}};
    unsigned kept = 1;
    for (const Entry &e : index) {
        if (e.item != item) {
            next.push_back(e);
        } else if (e.path != r.path && kept < o.keep) {
            next.push_back(e);
            ++kept;
        } else if (e.path != r.path) {
            unlink((o.dir + "/" + e.path).c_str());
            r.pruned.push_back(e.path);
        }
    }
    index = next;
    return true;
}

ItemOutcome MirrorItem(const Options &o, OST_HANDLE h, const std::string &item,
                       std::vector<Entry> &index) {
    ItemOutcome r;
    r.item = item;
    if (TreePath(item) != item || item.find('/') != std::string::npos) {
        r.error = "the item \"" + Printable(item) + "\" cannot name a directory of the tree";
        return r;
    }
    Options io = o;
    io.item = item;
    const std::string incoming = o.dir + "/" + kIncoming;
    const std::string staging = incoming + "/" + item;
    io.dir = staging;
    Records rec = Build(io);

    const Entry *newest = nullptr;
    for (const Entry &e : index) {
        if (e.item == item) {
            newest = &e;
            break;
        }
    }
    uint64_t size = 0;
    const bool present =
        newest != nullptr && IsRegular(o.dir + "/" + newest->path, &size) && size == newest->size;
    if (present) {
        OST_UPDATE_VERLIST_S list{};
        r.code = MarvokGetSdbVerList(h, &rec.request, &list);
        if (r.code != 0) {
            r.error = "version query failed: " + Explain(r.code);
            return r;
        }
        if (list.nVerListNum > 0 && newest->version == list.szSdbVerList[0]) {
            r.outcome = "current";
            r.version = newest->version;
            r.path = newest->path;
            return r;
        }
    }
    if ((mkdir(incoming.c_str(), 0755) != 0 && errno != EEXIST) ||
        (mkdir(staging.c_str(), 0755) != 0 && errno != EEXIST)) {
        r.error = staging + ": cannot create: " + strerror(errno);
        return r;
    }
    OST_UPDATE_FILE_S file{};
    CatchInterrupt(true);
    r.code = MarvokUpdateSdb(h, &rec.request, &file);
    CatchInterrupt(false);
    if (r.code == kNoUpdate && present) {
        r.code = 0;
        r.outcome = "current";
        r.version = newest->version;
        r.path = newest->path;
        return r;
    }
    if (r.code != 0) {
        r.outcome = IsPaused(r.code) ? "paused" : "failed";
        r.error = "update failed: " + Explain(r.code);
        return r;
    }
    OST_DOWNLOAD_PACKAGE_S pkg{};
    if (MarvokGetDownloadPackage(&pkg) != 0) {
        r.error = "the library did not name the package";
        return r;
    }
    if (Place(o, staging + "/" + file.szFileName, pkg, item, index, r)) {
        r.outcome = "updated";
    }
    rmdir(staging.c_str());
    rmdir(incoming.c_str());
    return r;
}

std::string OutcomeJson(const ItemOutcome &r) {
    std::string pruned = "[";
    for (const std::string &p : r.pruned) {
        pruned += (pruned.size() > 1 ? "," : "") + JsonText(p);
    }
    std::string out = "{\"item\":" + JsonText(r.item) + ",\"outcome\":" + JsonText(r.outcome) +
                      ",\"result\":" + std::to_string(static_cast<uint32_t>(r.code)) +
                      ",\"resultHex\":" + JsonText(Hex(r.code));
    if (!r.error.empty()) {
        out += ",\"error\":" + JsonText(r.error);
    }
    return out + ",\"version\":" + JsonText(r.version) + ",\"path\":" + JsonText(r.path) +
           ",\"size\":" + std::to_string(r.size) + ",\"md5\":" + JsonText(r.md5) +
           ",\"pruned\":" + pruned + "]}";
}

int MirrorLocked(const Options &o) {
    std::vector<Entry> index = LoadIndex(o.dir);
    Records rec = Build(o);
    OST_HANDLE h = 0;
    const OST_INT32 code =
        MarvokStartupInit(&rec.server, o.proxy ? &rec.proxy : nullptr, &rec.product, 1, &h);
    if (code != 0) {
        return Fail(o, kExitFailed,
                    "mirror failed: " + Explain(code) + " (result " + Hex(code) + ")");
    }
    std::vector<ItemOutcome> outcomes;
    for (const std::string &item : o.items) {
        outcomes.push_back(MirrorItem(o, h, item, index));
        if (outcomes.back().outcome == "paused") {
            break;
        }
    }
    MarvokCleanup(&h);
    bool failed = false, updated = false, paused = false;
    OST_INT32 firstCode = 0;
    for (const ItemOutcome &r : outcomes) {
        failed = failed || r.outcome == "failed";
        paused = paused || r.outcome == "paused";
        updated = updated || r.outcome == "updated";
        firstCode = firstCode != 0 ? firstCode : r.code;
    }
    std::string error;
    if (updated && !SaveIndex(o.dir, index, &error)) {
        Error(error);
        failed = true;
    }
    const int status = failed    ? kExitFailed
                       : paused  ? kExitPaused
                       : updated ? kExitUpdated
                                 : kExitCurrent;
    if (o.json) {
        std::string items = "[";
        for (const ItemOutcome &r : outcomes) {
            items += (items.size() > 1 ? "," : "") + OutcomeJson(r);
        }
        Print("{\"command\":\"mirror\",\"exitStatus\":" + std::to_string(status) +
              ",\"result\":" + std::to_string(static_cast<uint32_t>(firstCode)) +
              ",\"resultHex\":" + JsonText(Hex(firstCode)) + ",\"items\":" + items + "]}\n");
        return status;
    }
    for (const ItemOutcome &r : outcomes) {
        if (r.outcome == "current") {
            Print(r.item + ": already current (" + r.version + " at " + r.path + ")\n");
        } else if (r.outcome == "updated") {
            std::string line = r.item + ": mirrored " + r.version + " at " + r.path + " (" +
                               std::to_string(r.size) + " bytes)";
            for (const std::string &p : r.pruned) {
                line += ", removed " + p;
            }
            Print(line + "\n");
        } else {
            Error(r.item + ": " + r.error + (r.code != 0 ? " (result " + Hex(r.code) + ")" : ""));
        }
    }
    return status;
}

}  // namespace

int RunMirror(const Options &o) {
    if (o.keep == 0) {
        Usage("--keep takes a number from 1 to 1000, not \"0\"");
    }
    return WithRunLock(o, [&](const SafeDir &) { return MirrorLocked(o); });
}

}  // namespace sdbcli
