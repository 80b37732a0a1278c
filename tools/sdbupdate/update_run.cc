#include "update_run.h"

#include <optional>
#include <string>
#include <vector>

#include "callbacks.h"
#include "cause.h"
#include "commands.h"
#include "hook.h"
#include "install.h"
#include "output.h"
#include "run_lock.h"
#include "unpack.h"
#include "sdbupdate.h"
#include "update_state.h"

namespace sdbcli {
namespace {

// The server's "no update" answer (resCode 420).
constexpr OST_INT32 kNoUpdate = 0x60000 | 420;

enum class Outcome { kUpdated, kCurrent, kFailed, kPaused };

const char *OutcomeName(Outcome k) {
    switch (k) {
        case Outcome::kUpdated:
            return "updated";
        case Outcome::kCurrent:
            return "current";
        case Outcome::kFailed:
            return "failed";
        case Outcome::kPaused:
            return "paused";
    }
    return "failed";
}

struct ItemReport {
    std::string item;
    Outcome outcome = Outcome::kFailed;
    OST_INT32 code = 0;  // the library's result
    std::string error;   // what failed, for people
    std::string version, file, installDir;
    bool downloaded = false;
    OST_UPDATE_FILE_S fileRecord{};
    std::optional<HookOutcome> hook;
    std::string what = "update";  // the step that failed
};

// Where an item's rules go: DIR for one item, DIR/ITEM each for several.
std::string InstallDirFor(const Options &o, const std::string &item) {
    if (o.install.empty()) {
        return "";
    }
    return o.items.size() > 1 ? InstallDirName(o.install) + "/" + item : o.install;
}

// The cause of a library failure, with what the callbacks saw.
std::string Cause(const Options &o, OST_INT32 code) {
    const std::string detail = FailureDetail(o, code);
    return ConnectFailure(o, code).value_or(Explain(code)) + (detail.empty() ? "" : ": " + detail);
}

void RunHookFor(const Options &o, ItemReport &r, const char *event) {
    if (o.onUpdate.empty()) {
        return;
    }
    std::vector<std::pair<std::string, std::string>> env = {
        {"SDB_ITEM", r.item}, {"SDB_VERSION", r.version}, {"SDB_EVENT", event}};
    if (!r.file.empty()) {
        env.emplace_back("SDB_FILE", r.file);
    }
    if (!r.installDir.empty()) {
        env.emplace_back("SDB_INSTALL_DIR", r.installDir);
    }
    r.hook = RunHook(o.onUpdate, env);
    if (!r.hook->ok()) {
        r.outcome = Outcome::kFailed;
        r.what = "hook";
        r.error = "the hook " + r.hook->text;
    }
}

ItemReport UpdateItem(const Options &o, OST_HANDLE h, const std::string &item, UpdateState &state) {
    ItemReport r;
    r.item = item;
    r.installDir = InstallDirFor(o, item);
    const ItemState before = state.Get(item);
    Options io = o;
    io.item = item;
    if (io.installed.empty()) {
        io.installed = before.version;
    }
    Records rec = Build(io);

    // Current when the server's newest is what we installed (and, with an
    // install directory, that directory is still there).
    if (!io.installed.empty() && (r.installDir.empty() || IsDirectory(r.installDir))) {
        OST_UPDATE_VERLIST_S list{};
        r.code = MarvokGetSdbVerList(h, &rec.request, &list);
        if (r.code != 0) {
            r.what = "version query";
            r.error = Cause(o, r.code);
            return r;
        }
        if (list.nVerListNum > 0 && io.installed == list.szSdbVerList[0]) {
            r.outcome = Outcome::kCurrent;
            r.version = io.installed;
            return r;
        }
    }

    CatchInterrupt(true);
    r.code = MarvokUpdateSdb(h, &rec.request, &r.fileRecord);
    CatchInterrupt(false);
    r.downloaded = true;
    if (r.code == kNoUpdate) {
        r.outcome = Outcome::kCurrent;
        r.version = io.installed;
        r.code = 0;
        return r;
    }
    if (r.code == 0x211001 || r.code == 0x111001) {
        r.outcome = Outcome::kPaused;
        r.error = "paused; the partial file stays in " + o.dir + ", run update again to resume";
        return r;
    }
    if (r.code != 0) {
        r.error = Cause(o, r.code);
        return r;
    }
    r.version = r.fileRecord.szSdbVer;
    r.file = o.dir + "/" + r.fileRecord.szFileName;

    ItemState after{r.version, before.version};
    if (!r.installDir.empty()) {
        const bool replaces = IsDirectory(r.installDir);
        const InstallResult in = InstallPackage(r.installDir, r.file, UnpackWithLibrary);
        if (!in.installed) {
            r.what = "install";
            r.error = in.error;
            return r;
        }
        if (!in.error.empty()) {
            Error(item + ": warning: " + in.error);
        }
        if (!replaces) {
            after.previous = before.previous;  // DIR.previous, if any, is older still
        }
    }
    r.outcome = Outcome::kUpdated;
    state.Set(item, after);
    std::string error;
    if (!state.Save(&error)) {
        r.outcome = Outcome::kFailed;
        r.what = "state";
        r.error = error;
        return r;
    }
    RunHookFor(o, r, "update");
    return r;
}

std::string ItemJson(const ItemReport &r) {
    Result j;
    j.Text("item", r.item);
    j.Text("outcome", OutcomeName(r.outcome));
    j.Number("result", static_cast<unsigned>(r.code));
    j.Text("resultHex", Hex(r.code));
    if (!r.error.empty()) {
        j.Text("failedStep", r.what);
        j.Text("error", r.error);
    }
    j.Text("version", r.version);
    if (r.downloaded) {
        j.Number("status", r.fileRecord.ulUpdateStatus);
        j.Text("statusText", StatusDescription(r.fileRecord.ulUpdateStatus));
        j.Number("bytes", r.fileRecord.ulDownSize);
        j.Number("seconds", r.fileRecord.ulDownSpanTime);
    }
    if (!r.file.empty()) {
        j.Text("file", r.file);
    }
    if (!r.installDir.empty()) {
        j.Text("installDir", r.installDir);
    }
    if (r.hook) {
        j.Raw("hook", "{\"status\":" + std::to_string(r.hook->status) +
                          ",\"text\":" + JsonText(r.hook->text) + "}");
    }
    std::string out = "{";
    for (const auto &[k, v] : j.json) {
        out += (out.size() > 1 ? "," : "") + JsonText(k) + ":" + v;
    }
    return out + "}";
}

// One line per item: on standard output what was done, on standard error
// what failed.
void PrintItem(const ItemReport &r, const char *doneVerb) {
    std::string line = r.item + ": ";
    switch (r.outcome) {
        case Outcome::kCurrent:
            Print(r.item + ": already current (" + r.version + ")\n");
            return;
        case Outcome::kPaused:
            Error(r.item + ": " + r.error);
            return;
        case Outcome::kUpdated:
        case Outcome::kFailed:
            break;
    }
    if (r.outcome == Outcome::kFailed && r.what != "hook" && r.what != "state") {
        Error(r.item + ": " + r.what + " failed: " + r.error +
              (r.code != 0 ? " (result " + Hex(r.code) + ")" : ""));
        return;
    }
    line += std::string(doneVerb) + (r.version.empty() ? "" : " to " + r.version);
    if (!r.file.empty()) {
        line += " (" + r.file + ", " + std::to_string(r.fileRecord.ulDownSize) + " bytes)";
    }
    if (!r.installDir.empty()) {
        line += ", installed in " + r.installDir;
    }
    if (r.hook) {
        line += ", hook " + r.hook->text;
    }
    if (r.outcome == Outcome::kFailed) {
        Error(line + "; but " + r.error);
    } else {
        Print(line + "\n");
    }
}

int Summarise(const Options &o, const std::vector<ItemReport> &reports, const char *doneVerb) {
    bool failed = false, paused = false, updated = false;
    OST_INT32 firstCode = 0;
    for (const ItemReport &r : reports) {
        failed = failed || r.outcome == Outcome::kFailed;
        paused = paused || r.outcome == Outcome::kPaused;
        updated = updated || r.outcome == Outcome::kUpdated;
        if (firstCode == 0 && r.code != 0) {
            firstCode = r.code;
        }
    }
    const int status = failed                               ? kExitFailed
                       : paused                             ? kExitPaused
                       : updated || o.command == "rollback" ? kExitUpdated
                                                            : kExitCurrent;
    if (o.json) {
        std::string items = "[";
        for (const ItemReport &r : reports) {
            items += (items.size() > 1 ? "," : "") + ItemJson(r);
        }
        Print("{\"command\":" + JsonText(o.command) + ",\"exitStatus\":" + std::to_string(status) +
              ",\"result\":" + std::to_string(static_cast<unsigned>(firstCode)) +
              ",\"resultHex\":" + JsonText(Hex(firstCode)) + ",\"items\":" + items + "]}\n");
    } else {
        for (const ItemReport &r : reports) {
            PrintItem(r, doneVerb);
        }
    }
    return status;
}

bool LoadState(const Options &o, UpdateState &state, std::string *error) {
    std::vector<std::string> warnings;
    const bool ok = state.Load(o.dir, &warnings, error);
    for (const std::string &w : warnings) {
        Error("warning: " + w);
    }
    return ok;
}

int UpdateLocked(const Options &o) {
    UpdateState state;
    std::string error;
    if (!LoadState(o, state, &error)) {
        return Fail(o, kExitFailed, error);
    }
    Records rec = Build(o);
    OST_HANDLE h = 0;
    OST_PROXY_PARAM_S *proxy = o.proxy ? &rec.proxy : nullptr;
    const OST_INT32 code = MarvokStartupInit(&rec.server, proxy, &rec.product, 1, &h);
    if (code != 0) {
        return Fail(o, kExitFailed,
                    "update failed: " + Explain(code) + " (result " + Hex(code) + ")");
    }
    std::vector<ItemReport> reports;
    for (const std::string &item : o.items) {
        reports.push_back(UpdateItem(o, h, item, state));
        if (reports.back().outcome == Outcome::kPaused) {
            break;  // the operator asked to stop; the next run resumes
        }
    }
    MarvokCleanup(&h);
    return Summarise(o, reports, "updated");
}

int RollbackLocked(const Options &o) {
    UpdateState state;
    std::string error;
    if (!LoadState(o, state, &error)) {
        return Fail(o, kExitFailed, error);
    }
    std::vector<ItemReport> reports;
    for (const std::string &item : o.items) {
        ItemReport r;
        r.item = item;
        r.what = "roll-back";
        r.installDir = InstallDirFor(o, item);
        const InstallResult back = RollBack(r.installDir);
        if (!back.installed) {
            r.error = back.error;
            reports.push_back(r);
            continue;
        }
        const ItemState st = state.Get(item);
        state.Set(item, {st.previous, st.version});
        r.version = st.previous;
        r.outcome = Outcome::kUpdated;
        if (!back.error.empty()) {
            Error(item + ": warning: " + back.error);
        }
        if (!state.Save(&error)) {
            r.outcome = Outcome::kFailed;
            r.what = "state";
            r.error = error;
        } else {
            RunHookFor(o, r, "rollback");
        }
        reports.push_back(r);
    }
    return Summarise(o, reports, "rolled back");
}

}  // namespace

int WithRunLock(const Options &o, const std::function<int()> &fn) {
    RunLock lock;
    std::string message;
    switch (lock.Acquire(o.dir, o.lockWait, &message)) {
        case RunLock::Result::kAcquired:
            return fn();
        case RunLock::Result::kBusy:
            return Fail(o, kExitLocked, message);
        case RunLock::Result::kError:
            break;
    }
    return Fail(o, kExitFailed, message);
}

int RunUpdate(const Options &o) {
    return WithRunLock(o, [&] { return UpdateLocked(o); });
}

int RunRollback(const Options &o) {
    if (o.install.empty()) {
        Usage("--rollback needs --install DIR");
    }
    return WithRunLock(o, [&] { return RollbackLocked(o); });
}

}  // namespace sdbcli
