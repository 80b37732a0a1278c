#include "commands.h"

#include <minizip/unzip.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "callbacks.h"
#include "cause.h"
#include "download_source.h"
#include "mirror_cmd.h"
#include "journal.h"
#include "output.h"
#include "safe_dir.h"
#include "sdbadapter.h"
#include "sdbupdate.h"
#include "text.h"
#include "update_run.h"

namespace fs = std::filesystem;

namespace sdbcli {
namespace {

constexpr OST_UINT32 kInfoId = 1;
// That is 2064 characters; CheckKeyLine accepts a longer line as long as its first 2064 are
// Base64.
constexpr size_t kKeyLineLength = 3 * 688;  // three Base64 key texts, nothing between
constexpr size_t kKeyPathCapacity = 100;    // what the key reader accepts, terminator included

// The arguments of a command, ready before the workspace opens: a field that
// does not fit is a usage error and nothing may be sent before it is found.
struct Prepared {
    Records rec;
    OST_ISSUE_PARAM_S issue{};
    OST_STATION_PARAM_S station{};
    OST_UNZIP_FILE_S unzip{};
    // MarvokGetServers is given their writable data(), so an argument left out arrives as an empty
    // C string.
    std::string serverClass, serverSub;
};

using Runner = int (*)(const Options &, Prepared &);

// One row of the command table. minArgs and maxArgs are both inclusive, and argsText is shown when
// maxArgs is not 0.
struct Command {
    const char *name;
    size_t minArgs, maxArgs;
    const char *argsText;  // for the usage message
    bool talksToServer;    // needs the key line
    bool writesDir;        // needs --dir
    Runner run;
};

int RunVersion(const Options &o, Prepared &p);
int RunWithWorkspace(const Options &o, Prepared &p, const SafeDir *dir = nullptr);
int RunUnzip(const Options &o, Prepared &p);

int RunQuery(const Options &o, Prepared &p) {
    return RunWithWorkspace(o, p);
}
int RunUpdateItems(const Options &o, Prepared &) {
    return RunUpdate(o);
}
int RunMirrorTree(const Options &o, Prepared &) {
    return RunMirror(o);
}
int RunRollbackItems(const Options &o, Prepared &) {
    return RunRollback(o);
}
// Into the directory an update may be using: under the same lock.
int RunDownload(const Options &o, Prepared &p) {
    return WithRunLock(o, [&](const SafeDir &dir) { return RunWithWorkspace(o, p, &dir); });
}

constexpr Command kCommands[] = {
    {"version", 0, 0, "", true, false, RunVersion},
    {"update", 0, 0, "", true, true, RunUpdateItems},
    {"download", 0, 0, "", true, true, RunDownload},
    {"check", 0, 0, "", true, false, RunQuery},
    {"list", 0, 0, "", true, false, RunQuery},
    {"servers", 0, 2, "[CLASS [SUBCLASS]]", true, false, RunQuery},
    {"report-issue", 3, 3, "TITLE CATEGORY CONTENT", true, false, RunQuery},
    {"report-station", 4, 4, "COUNTRY STATE CITY ADDRESS", true, false, RunQuery},
    {"unzip", 1, 1, "FILE", false, true, RunUnzip},
    {"rollback", 0, 0, "", false, true, RunRollbackItems},
    {"mirror", 0, 0, "", true, true, RunMirrorTree},
};

// The pointer leads into the constant table, so it stays valid for the whole run; nullptr means no
// such command.
const Command *Find(const std::string &name) {
    for (const Command &c : kCommands) {
        if (name == c.name) {
            return &c;
        }
    }
    return nullptr;
}

std::string KeyLinePath() {
    const char *home = getenv("SEC_HOME");
    const std::string rel = "components/mirel/ddosLibFile/dll/block";
    return home != nullptr ? std::string(home) + "/" + rel : "/opt/corvane/mirel/" + rel;
}

// The key line is read by the adapter only when the first request is
// encrypted, and a missing one then reads as an encryption failure: look
// first, and say which file was meant.
bool CheckKeyLine(std::string *why) {
    const std::string path = KeyLinePath();
    const std::string how =
        "; make one with sdb-blockfile (its last line holds the three public-key texts), "
        "and name its top directory with --sec-home or $SEC_HOME";
    // The + 1 counts the terminator: a path of 99 characters passes and one of 100 is refused.
    if (path.size() + 1 > kKeyPathCapacity) {
        *why = "the key line path " + path + " is longer than " +
               std::to_string(kKeyPathCapacity - 1) + " characters";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *why = "no key line: cannot read " + path + ": " + strerror(errno) + how;
        return false;
    }
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The adapter takes the three texts from the start of the last line,
    // whatever follows them; a final line break leaves it an empty line.
    const size_t nl = content.find_last_of('\n');
    // Without any line break the whole file is its own last line.
    const std::string last = nl == std::string::npos ? content : content.substr(nl + 1);
    // A file with no bytes at all does not count as ending in a line break; it falls through to
    // the length test below and fails there.
    if (last.empty() && !content.empty()) {
        *why = "no key line in " + path +
               ": the file ends with a line break, so its last line is empty" + how;
        return false;
    }
    // The search gives the index of the first character outside the alphabet, or npos, which is
    // larger than any length. A stray character at index 2063 is refused, while one at index 2064,
    // such as a carriage return after the texts, is accepted.
    if (last.size() < kKeyLineLength ||
        last.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                               "0123456789+/=") < kKeyLineLength) {
        *why = "no key line in " + path + ": its last line must start with " +
               std::to_string(kKeyLineLength) + " Base64 characters" + how;
        return false;
    }
    return true;
}

// Uses stat, so a link that leads to a directory is accepted.
bool CheckDir(const Options &o, std::string *why) {
    struct stat st {};
    if (stat(o.dir.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode)) {
            *why = "--dir " + o.dir + ": " + strerror(ENOTDIR);
            return false;
        }
        return true;
    }
    // Saved at once, because building the message below may change errno.
    const int err = errno;
    // Creation is tried just for a path that does not exist. Another failure, such as a parent
    // that may not be searched, is reported even with --create-dirs.
    if (err != ENOENT || !o.createDirs) {
        *why = "--dir " + o.dir + ": " + strerror(err) +
               (err == ENOENT ? " (--create-dirs makes it)" : "");
        return false;
    }
    std::error_code ec;
    fs::create_directories(o.dir, ec);
    if (ec) {
        *why = "--dir " + o.dir + ": cannot create it: " + ec.message();
        return false;
    }
    return true;
}

struct ArchiveEntry {
    std::string name;
    unsigned long method = 0;
};

// The entries of the archive at path, as far as they can be read.
std::vector<ArchiveEntry> ArchiveEntries(const std::string &path) {
    std::vector<ArchiveEntry> entries;
    unzFile uf = unzOpen64(path.c_str());
    if (uf == nullptr) {
        return entries;
    }
    for (int r = unzGoToFirstFile(uf); r == UNZ_OK; r = unzGoToNextFile(uf)) {
        unz_file_info64 info{};
        char name[512] = {0};
        if (unzGetCurrentFileInfo64(uf, &info, name, sizeof(name) - 1, nullptr, 0, nullptr, 0) !=
            UNZ_OK) {
            break;
        }
        entries.push_back({name, info.compression_method});
    }
    unzClose(uf);
    return entries;
}

std::string BareEntryName(const std::string &name) {
    const size_t cut = name.find_last_of("/\\");
    return cut == std::string::npos ? name : name.substr(cut + 1);
}

// The codes for a directory entry or an unusable name, for a compression
// method that cannot be unpacked and for two entries landing on one file do
// not name the entries: look at them.
std::string ArchiveTrouble(const std::string &path) {
    const std::vector<ArchiveEntry> entries = ArchiveEntries(path);
    for (size_t i = 0; i < entries.size(); ++i) {
        const ArchiveEntry &e = entries[i];
        const std::string shown = Printable(e.name);
        if (!e.name.empty() && e.name.back() == '/') {
            return "the entry " + shown + " is a directory";
        }
        if (e.method != 0 && e.method != Z_DEFLATED) {
            return "the entry " + shown + " uses compression method " + std::to_string(e.method) +
                   ", which cannot be unpacked (only stored and deflated entries can)";
        }
        for (size_t j = 0; j < i; ++j) {
            if (BareEntryName(entries[j].name) == BareEntryName(e.name)) {
                return "the entries " + Printable(entries[j].name) + " and " + shown +
                       " both land on " + Printable(BareEntryName(e.name));
            }
        }
    }
    return "";
}

// What unpacking FILE into --dir would write over: the command's own files,
// or something there that is not a plain file (a link above all). Found
// before anything is written.
std::string UnzipTargetTrouble(const std::string &archive, const SafeDir &dir) {
    for (const ArchiveEntry &e : ArchiveEntries(archive)) {
        const std::string bare = BareEntryName(e.name);
        if (bare.empty() || bare == "." || bare == ".." || HasControlCharacter(bare)) {
            continue;  // the library refuses these itself
        }
        if (IsOwnFileName(bare)) {
            return "the entry " + Printable(e.name) + " would replace sdbupdate's own file " +
                   dir.PathOf(bare);
        }
        const std::string trouble = dir.Trouble(bare);
        if (!trouble.empty()) {
            return "the entry " + Printable(e.name) + " would be written over " + trouble;
        }
    }
    return "";
}

std::string FileDetail(const FileFailure &f) {
    if (f.error == 0) {
        return "";
    }
    if (f.ownFile) {
        return f.path + ": the name of one of sdbupdate's own files, which no package may take";
    }
    if (f.error == ELOOP) {
        return f.path + ": cannot " + f.action + ": it is a symbolic link, which is never followed";
    }
    if (f.error == EMLINK) {
        return f.path + ": cannot " + f.action +
               ": it has other hard links, so it is never written";
    }
    return (f.path.empty() ? "" : f.path + ": ") + "cannot " + f.action + ": " + strerror(f.error);
}

// The name, with the resolver's reason when the adapter recorded it.
std::string UnresolvedDetail(const std::string &name) {
    const std::string why = Product_TevCbbLastConnectError();
    const std::string quoted = "\"" + name + "\"";
    return why.rfind(name + ": ", 0) == 0 ? quoted + why.substr(name.size()) : quoted;
}

// What the result code alone cannot say: the name that did not resolve, or
// the local file and the system's reason.
std::string Detail(const Options &o, int32_t code) {
    const Sightings &seen = LastSightings();
    switch (static_cast<uint32_t>(code)) {
        case TEV_ERR_UNZIP_METHOD:
        case TEV_ERR_UNZIP_DUPLICATE:
        case TEV_ERR_UNZIP_BAD_NAME:
            return o.command == "unzip" ? ArchiveTrouble(o.args[0]) : "";
        case TEV_ERR_SERVER_RESOLVE:
        case TEV_ERR_PROXY_RESOLVE:
        case TEV_ERR_FTP_RESOLVE:
        case TEV_ERR_HTTPC_RESOLVE:
            return seen.unresolvedName.empty() ? "" : UnresolvedDetail(seen.unresolvedName);
        case TEV_ERR_DIGEST_OPEN:
        case TEV_ERR_FTP_OPEN:
        case TEV_ERR_HTTPC_OPEN:
        case TEV_ERR_HTTPC_NEW_FILE:
        case TEV_ERR_UNZIP_CREATE:
            return FileDetail(seen.open);
        case TEV_ERR_FTP_WRITE:
        case TEV_ERR_HTTPC_WRITE:
        case TEV_ERR_UNZIP_WRITE:
            return FileDetail(seen.write);
        default:
            return "";
    }
}

int Done(const Options &o, int32_t code, Result &r, bool paused = false) {
    if (code != 0) {
        r.lines.clear();
    }
    return Finish(o, code, code != 0 ? Cause(o, code) : "", r, paused);
}

// The newest version, in two stages for an IPS control item: the first
// answer's newest version is the engine version that selects the signature
// versions offered for it.
int RunVersion(const Options &o, Prepared &p) {
    OST_HANDLE h = 0;
    Result r;
    OST_INT32 code = MarvokStartupInit(&p.rec.server, o.proxy ? &p.rec.proxy : nullptr,
                                       &p.rec.product, kInfoId, &h);
    if (code != 0) {
        return Done(o, code, r);
    }
    // A copy, since the second stage overwrites the engine fields and the type, while the caller's
    // record stays as built.
    OST_UPDATE_PARAM_S request = p.rec.request;
    OST_UPDATE_VERLIST_S list{};
    code = MarvokGetSdbVerList(h, &request, &list);
    std::string engine;
    // Only the first three characters count, so any control item that begins with "IPS" gets the
    // second query. If the first query failed, its code is what gets reported.
    if (code == 0 && strncmp(request.szSdbCtrlItem, "IPS", 3) == 0) {
        // Copied out before list is cleared for the second answer.
        engine = list.szSdbVerList[0];
        snprintf(request.szEngName, sizeof(request.szEngName), "IPS");
        snprintf(request.szEngVer, sizeof(request.szEngVer), "%s", engine.c_str());
        request.ulP2sType = 1;
        // Cleared so that nothing of the engine answer can be taken for a signature version.
        list = {};
        code = MarvokGetSdbVerList(h, &request, &list);
    }
    MarvokCleanup(&h);
    if (code == 0) {
        r.Text("version", list.szSdbVerList[0]);
        r.lines.push_back(list.szSdbVerList[0]);
        if (strncmp(request.szSdbCtrlItem, "IPS", 3) == 0) {
            r.Text("engineVersion", engine);
            r.lines.push_back("engine " + engine);
        }
    }
    return Done(o, code, r);
}

int RunWithWorkspace(const Options &o, Prepared &p, const SafeDir *dir) {
    OST_HANDLE h = 0;
    Records &rec = p.rec;
    OST_INT32 code =
        MarvokStartupInit(&rec.server, o.proxy ? &rec.proxy : nullptr, &rec.product, kInfoId, &h);
    Result r;
    if (code != 0) {
        return Done(o, code, r);
    }
    bool paused = false;
    const std::string &c = o.command;
    if (c == "update" || c == "download") {
        OST_UPDATE_FILE_S file{};
        CatchInterrupt(true);
        code = c == "update" ? MarvokUpdateSdb(h, &rec.request, &file)
                             : MarvokDownloadSdb(h, &rec.request, &file);
        CatchInterrupt(false);
        paused = StoppedByUser(code);
        r.Text("version", file.szSdbVer);
        r.Number("status", file.ulUpdateStatus);
        r.Text("statusText", StatusDescription(file.ulUpdateStatus));
        r.Number("bytes", file.ulDownSize);
        r.Number("seconds", file.ulDownSpanTime);
        AddSource(r, LastDownloadSource());
        std::string why;
        if (code == 0 && dir != nullptr && !CheckPackage(*dir, file, &why)) {
            MarvokCleanup(&h);
            return Fail(o, 1, c + " failed: " + why);
        }
        if (code == 0) {
            // The library's lower-case name is kept (the one-call entry point
            // renames it), so the next update finds the package complete.
            const std::string path = o.dir + "/" + file.szFileName;
            r.Text("file", path);
            r.lines.push_back("package " + std::string(file.szSdbVer) + " in " + path + " (" +
                              std::to_string(file.ulDownSize) + " bytes)");
        }
    } else if (c == "check") {
        OST_CHKVER_RESULT_S v{};
        code = MarvokCheckVersion(h, &rec.request, &v);
        r.Text("major", v.szMaSdbVer);
        r.Text("minor", v.szMiSdbVer);
        r.lines.push_back(std::string("major ") + v.szMaSdbVer);
        r.lines.push_back(std::string("minor ") + v.szMiSdbVer);
    } else if (c == "list") {
        OST_UPDATE_VERLIST_S l{};
        code = MarvokGetSdbVerList(h, &rec.request, &l);
        std::string arr = "[";
        for (int i = 0; code == 0 && i < l.nVerListNum && i < TEV_MAX_VERSIONS; ++i) {
            arr += (i ? "," : "") + JsonText(l.szSdbVerList[i]);
            r.lines.push_back(l.szSdbVerList[i]);
        }
        r.Raw("versions", arr + "]");
    } else if (c == "servers" && o.args.empty()) {
        OST_URL_QUERY_S q{};
        code = MarvokGetURLServers(h, rec.request.szSdbCtrlItem, &q);
        const std::string collect =
            std::string(q.szCollectAddr) + ":" + std::to_string(q.usCollectPort);
        const std::string coordinator =
            std::string(q.szCoordinatorAddr) + ":" + std::to_string(q.usCoordinatorPort);
        r.Text("collect", collect);
        r.Text("coordinator", coordinator);
        r.lines.push_back("collect " + collect);
        r.lines.push_back("coordinator " + coordinator);
    } else if (c == "servers") {
        OST_SERVER_INFO_S s{};
        code = MarvokGetServers(h, rec.request.szSdbCtrlItem, p.serverClass.data(),
                                p.serverSub.data(), &s);
        std::string arr = "[";
        for (int i = 0; i < TEV_MAX_SERVERS; ++i) {
            if (s.astServer[i].acServerAddr[0] == '\0') {
                continue;
            }
            const std::string one = std::string(s.astServer[i].acServerAddr) + ":" +
                                    std::to_string(s.astServer[i].usServerPort);
            arr += (arr.size() > 1 ? "," : "") + JsonText(one);
            r.lines.push_back(one);
        }
        r.Raw("servers", arr + "]");
    } else if (c == "report-issue") {
        code = MarvokPostIssue(h, &p.issue);
        r.lines.push_back("issue reported");
    } else if (c == "report-station") {
        code = MarvokPostDevStation(h, &p.station);
        r.lines.push_back("station reported");
    }
    MarvokCleanup(&h);
    return Done(o, code, r, paused);
}

int RunUnzip(const Options &o, Prepared &p) {
    SafeDir dir;
    std::string why;
    if (!dir.Open(o.dir, &why)) {
        return Fail(o, 1, why);
    }
    why = UnzipTargetTrouble(o.args[0], dir);
    if (!why.empty()) {
        return Fail(o, 1, "unzip failed: " + why + "; nothing was unpacked");
    }
    const OST_INT32 code = MarvokUnzipFile(kInfoId, &p.unzip);
    Result r;
    std::string arr = "[";
    for (OST_UINT32 i = 0; code == 0 && i < p.unzip.ulFileListLen && i < OST_UNZIP_MAX_FILES; ++i) {
        arr += (i ? "," : "") + JsonText(p.unzip.szFileListOut[i]);
        r.lines.push_back(o.dir + "/" + p.unzip.szFileListOut[i]);
    }
    r.Raw("files", arr + "]");
    return Done(o, code, r);
}

// The library reads the archive from inside the directory it unpacks into;
// FILE is named from the working directory, so it is handed over relative
// to --dir.
void PrepareUnzip(const Options &o, Prepared *p) {
    Put(p->unzip.szLocalPath, o.dir, "--dir");
    std::error_code ec;
    // Both paths are resolved first because ".." is followed from the real directory, not from a
    // link to it. From /w, with FILE pkg/a.zip and --dir out, the result is ../pkg/a.zip; if out
    // is a link to /data/rules it becomes ../../w/pkg/a.zip.
    const fs::path rel =
        fs::relative(fs::weakly_canonical(o.args[0], ec), fs::weakly_canonical(o.dir, ec), ec);
    if (ec || rel.empty()) {
        Usage("unzip: cannot name " + o.args[0] + " from --dir " + o.dir);
    }
    Put(p->unzip.szFileIn, rel.string(), "the archive's path relative to --dir");
}

}  // namespace

std::string Cause(const Options &o, int32_t code) {
    const std::string detail = Detail(o, code);
    return ConnectFailure(o, code).value_or(Explain(code)) + (detail.empty() ? "" : ": " + detail);
}

void CheckCommandLine(const Options &o) {
    const Command *c = Find(o.command);
    if (c == nullptr) {
        Usage("unknown command " + o.command);
    }
    if (o.args.size() < c->minArgs || o.args.size() > c->maxArgs) {
        // Gives, for instance, "unzip takes FILE, not 2 arguments" or "list takes no arguments,
        // not 1 argument".
        std::string want = c->maxArgs == 0 ? "no arguments" : c->argsText;
        Usage(o.command + " takes " + want + ", not " + std::to_string(o.args.size()) +
              " argument" + (o.args.size() == 1 ? "" : "s"));
    }
}

int RunCommand(const Options &o) {
    const Command *c = Find(o.command);
    Prepared p;
    // Done before the checks below, so a value that does not fit ends in a usage error before
    // CheckDir could create a directory.
    p.rec = Build(o);
    // Gives an empty string for an argument left out, which servers needs for its optional
    // SUBCLASS.
    const auto arg = [&](size_t i) { return i < o.args.size() ? o.args[i] : std::string(); };
    if (o.command == "report-issue") {
        Put(p.issue.szIssueTitle, arg(0), "the title");
        Put(p.issue.szIssueCategory, arg(1), "the category");
        Put(p.issue.szIssueContent, arg(2), "the content");
    } else if (o.command == "report-station") {
        Put(p.station.szCountry, arg(0), "the country");
        Put(p.station.szState, arg(1), "the state");
        Put(p.station.szCity, arg(2), "the city");
        Put(p.station.szAddress, arg(3), "the address");
    } else if (o.command == "servers") {
        p.serverClass = arg(0);
        p.serverSub = arg(1);
    }

    // Local trouble is found before anything is sent.
    std::string why;
    if (c->talksToServer && !CheckKeyLine(&why)) {
        return Fail(o, 1, why);
    }
    if (c->writesDir && !CheckDir(o, &why)) {
        return Fail(o, 1, why);
    }
    if (o.command == "unzip") {
        // Opened just to learn whether it can be read, so that the user gets the system's reason
        // and not a library code.
        if (FILE *f = fopen(o.args[0].c_str(), "rbe")) {
            fclose(f);
        } else {
            return Fail(o, 1, o.args[0] + ": " + strerror(errno));
        }
        // Comes after CheckDir because the directory has to exist for its links to be resolved.
        PrepareUnzip(o, &p);
    }
    return c->run(o, p);
}

}  // namespace sdbcli
