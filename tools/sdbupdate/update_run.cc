/*
 * Runs the update and roll-back commands for one or more items under the run lock. WithRunLock
 * opens the update directory, takes the lock and hands over to UpdateLocked or RollbackLocked;
 * both load the state, finish a step an earlier run left in the journal, then handle the items in
 * order. Install directories are changed through JournaledStep, which keeps journal, directories
 * and state in agreement. Each item handled yields an ItemReport, and Summarise turns the reports
 * into output and the exit status.
 */
#include "update_run.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "callbacks.h"
#include "cause.h"
#include "commands.h"
#include "download_source.h"
#include "hook.h"
#include "install.h"
#include "journal.h"
#include "metrics.h"
#include "output.h"
#include "run_lock.h"
#include "unpack.h"
#include "safe_dir.h"
#include "sdbupdate.h"
#include "text.h"
#include "update_state.h"

namespace sdbcli {
namespace {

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

// Filled in as an item goes along. The outcome starts as kFailed, so an early return only has to
// set the reason; code stays 0 when the failure did not come from the library.
struct ItemReport {
    std::string item;
    Outcome outcome = Outcome::kFailed;
    OST_INT32 code = 0;  // the library's result
    std::string error;   // what failed, for people
    std::string version, file, installDir;
    // Set once the download call has been made, whatever its result; until then fileRecord and
    // source hold nothing to report.
    bool downloaded = false;
    OST_UPDATE_FILE_S fileRecord{};
    DownloadSource source;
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

// UpdateItem and RollbackLocked set the outcome first and call this last, since a failing hook
// turns it into kFailed. The step itself is not undone. Without a configured hook r.hook stays
// empty, and the reports leave it out.
void RunHookFor(const Options &o, ItemReport &r, const char *event) {
    if (o.onUpdate.empty()) {
        return;
    }
    std::vector<std::pair<std::string, std::string>> env = {
        {"SDB_ITEM", r.item}, {"SDB_VERSION", r.version}, {"SDB_EVENT", event}};
    // SDB_FILE and SDB_INSTALL_DIR are left out rather than passed empty; a roll-back has no file.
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

// Records the step, takes it and records its outcome in the state: a crash
// anywhere leaves the journal for the next run to finish.
// *stateError says why the state could not be written after the step.
InstallResult JournaledStep(const SafeDir &dir, UpdateState &state, const JournalRecord &rec,
                            std::string *stateError) {
    const Journal journal(dir);
    InstallResult r;
    // The record has to be written before anything moves; if it cannot be, the step is not taken.
    if (!journal.Write(rec, &r.error)) {
        return r;
    }
    // After a crash this runs again with the same record, possibly after the directories have
    // already moved, so FinishStep has to cope with a step that is partly or wholly done.
    r = FinishStep(rec.step);
    if (r.installed) {
        // The state is saved before the journal is cleared; the other way round, a crash between
        // the two would leave new directories under the old version with nothing to correct it.
        state.Set(rec.item, rec.after);
        if (!state.Save(stateError)) {
            return r;  // the journal stays: the next run writes the state
        }
    }
    // A step that cannot be finished has moved nothing: nothing to redo.
    std::string error;
    if (!journal.Clear(&error)) {
        *stateError = error;
    }
    return r;
}

// An install or roll-back that a crash interrupted: finished before anything
// else, with the hook it did not get to run.
bool FinishInterrupted(const Options &o, const SafeDir &dir, UpdateState &state) {
    std::optional<JournalRecord> rec;
    std::string error;
    // A journal that cannot be read stops the run, as the directories may be half moved.
    if (!Journal(dir).Read(&rec, &error)) {
        Error(error);
        return false;
    }
    if (!rec) {
        return true;
    }
    const bool install = rec->step.kind == Step::Kind::kInstall;
    std::string stateError;
    // Takes the same path as a fresh step: the record is written again, the step finished, the
    // state saved and the journal cleared.
    const InstallResult r = JournaledStep(dir, state, *rec, &stateError);
    const std::string what = std::string(install ? "the install of " : "the roll-back to ") +
                             Printable(rec->after.version.empty() ? "?" : rec->after.version) +
                             " in " + rec->step.dir + " that an interrupted run began";
    if (!r.installed || !stateError.empty()) {
        Error(rec->item + ": cannot finish " + what + ": " + (r.installed ? stateError : r.error));
        return false;
    }
    std::string line = rec->item + ": finished " + what;
    if (!o.onUpdate.empty()) {
        // A throwaway report that carries the values to the hook. Its outcome is not looked at, so
        // a failing hook shows up in the line but does not stop the run.
        ItemReport hook;
        hook.item = rec->item;
        hook.version = rec->after.version;
        hook.file = rec->file;
        hook.installDir = rec->step.dir;
        RunHookFor(o, hook, install ? "update" : "rollback");
        line += ", hook " + hook.hook->text;
    }
    // Used for success too, which keeps standard output for the run's own result.
    Error(line + (r.error.empty() ? "" : "; warning: " + r.error));
    return true;
}

ItemReport UpdateItem(const Options &o, const SafeDir &dir, OST_HANDLE h, const std::string &item,
                      UpdateState &state) {
    ItemReport r;
    r.item = item;
    r.installDir = InstallDirFor(o, item);
    // What the state said before this run: its version becomes previous in the new state, and
    // stands in for the installed version when the options give none.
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
        // Only the first entry counts and the texts must be equal; an empty list falls through to
        // the update call.
        if (list.nVerListNum > 0 && io.installed == list.szSdbVerList[0]) {
            r.outcome = Outcome::kCurrent;
            r.version = io.installed;
            return r;
        }
    }

    // An interrupt is caught just for the transfer, which can then end as paused; the install
    // further down runs outside this window.
    CatchInterrupt(true);
    r.code = MarvokUpdateSdb(h, &rec.request, &r.fileRecord);
    CatchInterrupt(false);
    r.downloaded = true;
    r.source = LastDownloadSource();
    if (const std::string why = MirrorFailure(r.source); !why.empty()) {
        Error(item + ": warning: the mirror failed: " + why + "; asked the update answer's server");
    }
    // Not a failure: the code is set back to 0 so that Summarise does not report it as the run's
    // first error.
    if (r.code == kNoUpdate) {
        r.outcome = Outcome::kCurrent;
        r.version = io.installed;
        r.code = 0;
        return r;
    }
    if (StoppedByUser(r.code)) {
        r.outcome = Outcome::kPaused;
        r.error = "paused; the partial file stays in " + o.dir + ", run update again to resume";
        return r;
    }
    if (r.code != 0) {
        r.error = Cause(o, r.code);
        return r;
    }
    r.version = r.fileRecord.szSdbVer;
    // The version lands in the output, the state and the hook's environment.
    if (HasControlCharacter(r.version)) {
        r.error =
            "the server's version text holds control characters: \"" + Printable(r.version) + "\"";
        r.version.clear();
        return r;
    }
    if (!CheckPackage(dir, r.fileRecord, &r.error)) {
        return r;
    }
    r.file = o.dir + "/" + r.fileRecord.szFileName;

    // The last two fields are the tree ids of DIR and DIR.previous; 0 means unknown, and
    // TreesAgree then skips the comparison.
    ItemState after{r.version, before.version, 0, 0};
    if (!r.installDir.empty()) {
        JournalRecord rec{item, {}, after, r.file};
        std::string why;
        // Prepares the step that JournaledStep then carries out, unpacking through the function
        // passed in. No journal has been written for it yet, so a failure here leaves the next run
        // nothing to finish.
        if (!PrepareInstall(r.installDir, r.file, UnpackWithLibrary, &rec.step, &why)) {
            r.what = "install";
            r.error = why;
            return r;
        }
        rec.after.tree = rec.step.incoming;
        // Say 5 was installed over 4 and now 6 arrives. If DIR was there, it becomes DIR.previous
        // and the state says 6 with previous 5. If DIR was gone, outgoing is 0, nothing replaces
        // DIR.previous, and the state says 6 with previous 4.
        if (rec.step.outgoing != 0) {
            rec.after.previousTree = rec.step.outgoing;
        } else {
            rec.after.previous = before.previous;  // DIR.previous, if any, is older still
        }
        std::string stateError;
        const InstallResult in = JournaledStep(dir, state, rec, &stateError);
        if (!in.installed) {
            r.what = "install";
            r.error = in.error;
            return r;
        }
        // An error text next to installed is only a warning; the new rules are in place.
        if (!in.error.empty()) {
            Error(item + ": warning: " + in.error);
        }
        // The rules are installed, but the state or the journal could not be brought up to date.
        // The hook is not run now; if the journal is still there, the next run finishes the step,
        // saves the state and runs the hook.
        if (!stateError.empty()) {
            r.outcome = Outcome::kFailed;
            r.what = "state";
            r.error = stateError;
            return r;
        }
    } else {
        // Without an install directory nothing moves, so the state is saved with no journal.
        state.Set(item, after);
        std::string error;
        if (!state.Save(&error)) {
            r.outcome = Outcome::kFailed;
            r.what = "state";
            r.error = error;
            return r;
        }
    }
    r.outcome = Outcome::kUpdated;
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
        AddSource(j, r.source);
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
    return j.Object();
}

// One line per item: on standard output what was done, on standard error
// what failed.
void PrintItem(const ItemReport &r, const char *doneVerb) {
    std::string line = r.item + ": ";
    switch (r.outcome) {
        case Outcome::kCurrent:
            Print(Printable(r.item + ": already current (" + r.version + ")") + "\n");
            return;
        case Outcome::kPaused:
            Error(r.item + ": " + r.error);
            return;
        case Outcome::kUpdated:
        case Outcome::kFailed:
            break;
    }
    // A failed hook or state comes after the step was done, so those two go on to the full line,
    // which says what was done and then adds the error.
    if (r.outcome == Outcome::kFailed && r.what != "hook" && r.what != "state") {
        Error(r.item + ": " + r.what + " failed: " + r.error +
              (r.code != 0 ? " (result " + Hex(r.code) + ")" : ""));
        return;
    }
    line += std::string(doneVerb) + (r.version.empty() ? "" : " to " + r.version);
    if (!r.file.empty()) {
        line += " (" + r.file + ", " + std::to_string(r.fileRecord.ulDownSize) + " bytes" +
                SourceText(r.source) + ")";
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
        Print(Printable(line) + "\n");
    }
}

int Summarise(const Options &o, const std::vector<ItemReport> &reports, const char *doneVerb) {
    bool failed = false, paused = false, updated = false;
    OST_INT32 firstCode = 0;
    for (const ItemReport &r : reports) {
        failed = failed || r.outcome == Outcome::kFailed;
        paused = paused || r.outcome == Outcome::kPaused;
        updated = updated || r.outcome == Outcome::kUpdated;
        // The first non-zero library result stands for the whole run in the JSON.
        if (firstCode == 0 && r.code != 0) {
            firstCode = r.code;
        }
    }
    // The worst outcome wins: one item updated and one paused give kExitPaused, and a failure
    // among them gives kExitFailed. A roll-back without failures gives kExitUpdated.
    const int status = failed                               ? kExitFailed
                       : paused                             ? kExitPaused
                       : updated || o.command == "rollback" ? kExitUpdated
                                                            : kExitCurrent;
    if (o.json) {
        std::vector<std::string> items;
        for (const ItemReport &r : reports) {
            items.push_back(ItemJson(r));
        }
        PrintRunJson(o, status, firstCode, items);
    } else {
        for (const ItemReport &r : reports) {
            PrintItem(r, doneVerb);
        }
    }
    return status;
}

bool LoadState(const SafeDir &dir, UpdateState &state, std::string *error) {
    std::vector<std::string> warnings;
    const bool ok = state.Load(dir, &warnings, error);
    for (const std::string &w : warnings) {
        Error("warning: " + w);
    }
    return ok;
}

// --metrics-file: what a monitoring system needs of each item. A file that
// cannot be written is a warning; the run's exit status stays its own.
void WriteRunMetrics(const Options &o, const std::vector<ItemReport> &reports,
                     const UpdateState &state) {
    if (o.metricsFile.empty()) {
        return;
    }
    std::vector<ItemMetrics> items;
    for (const ItemReport &r : reports) {
        ItemMetrics m;
        m.item = r.item;
        m.success = r.outcome == Outcome::kUpdated || r.outcome == Outcome::kCurrent;
        // Read from the state, not the report, so a failed item still shows the version on record.
        m.version = state.Get(r.item).version;
        m.result = r.code;
        if (r.downloaded) {
            m.bytes = r.fileRecord.ulDownSize;
            m.seconds = r.fileRecord.ulDownSpanTime;
            m.fromMirror = r.source.FromMirror();
        }
        items.push_back(m);
    }
    std::string error;
    if (!WriteMetrics(o.metricsFile, items, time(nullptr), &error)) {
        Error("warning: --metrics-file: " + error);
    }
}

int UpdateLocked(const Options &o, const SafeDir &dir) {
    UpdateState state;
    std::string error;
    if (!LoadState(dir, state, &error)) {
        return Fail(o, kExitFailed, error);
    }
    // Comes before the library is started and before any item is looked at, so that the items
    // begin from a state that matches their directories.
    if (!FinishInterrupted(o, dir, state)) {
        return Fail(o, kExitFailed, "update failed: an interrupted install could not be finished");
    }
    Records rec = Build(o);
    OST_HANDLE h = 0;
    OST_PROXY_PARAM_S *proxy = o.proxy ? &rec.proxy : nullptr;
    const OST_INT32 code = MarvokStartupInit(&rec.server, proxy, &rec.product, 1, &h);
    if (code != 0) {
        // No item was tried, yet each gets a failed entry with the start-up code so the metrics
        // show the failure.
        std::vector<ItemReport> failed(o.items.size());
        for (size_t i = 0; i < failed.size(); ++i) {
            failed[i].item = o.items[i];
            failed[i].code = code;
        }
        WriteRunMetrics(o, failed, state);
        return Fail(o, kExitFailed,
                    "update failed: " + Explain(code) + " (result " + Hex(code) + ")");
    }
    std::vector<ItemReport> reports;
    for (const std::string &item : o.items) {
        reports.push_back(UpdateItem(o, dir, h, item, state));
        // Items after the paused one get no report at all.
        if (reports.back().outcome == Outcome::kPaused) {
            break;  // the operator asked to stop; the next run resumes
        }
    }
    MarvokCleanup(&h);
    WriteRunMetrics(o, reports, state);
    return Summarise(o, reports, "updated");
}

// What DIR and DIR.previous hold must be the trees the state names: a
// roll-back never swaps in content it would report under another version.
bool TreesAgree(const ItemState &st, const std::string &installDir, std::string *error) {
    // These are inode numbers, where 0 stands for a tree that is not known or not there.
    const ino_t now = TreeId(InstallDirName(installDir));
    const ino_t kept = TreeId(PreviousDirName(installDir));
    // With previousTree 40, a DIR.previous whose id is 41 is refused, and so is a missing one. An
    // id of 0 in the state makes no demand.
    if (st.previousTree != 0 && kept != st.previousTree) {
        *error = PreviousDirName(installDir) + " is not the content sdbupdate kept there for " +
                 Printable(st.previous.empty() ? "the previous version" : st.previous) +
                 "; the state and the directories disagree, nothing was rolled back";
        return false;
    }
    // A missing DIR is let through, since there is then no content that could be taken for another
    // version.
    if (st.tree != 0 && now != 0 && now != st.tree) {
        *error = InstallDirName(installDir) + " is not the content sdbupdate installed as " +
                 Printable(st.version) +
                 "; the state and the directories disagree, nothing was rolled back";
        return false;
    }
    return true;
}

int RollbackLocked(const Options &o, const SafeDir &dir) {
    UpdateState state;
    std::string error;
    if (!LoadState(dir, state, &error)) {
        return Fail(o, kExitFailed, error);
    }
    if (!FinishInterrupted(o, dir, state)) {
        return Fail(o, kExitFailed,
                    "roll-back failed: an interrupted install could not be finished");
    }
    std::vector<ItemReport> reports;
    for (const std::string &item : o.items) {
        ItemReport r;
        r.item = item;
        r.what = "roll-back";
        r.installDir = InstallDirFor(o, item);
        const ItemState st = state.Get(item);
        // Version and previous change places: 6 with previous 5 becomes 5 with previous 6, so a
        // second roll-back goes forward again.
        JournalRecord rec{item, {}, {st.previous, st.version, 0, 0}, ""};
        // JournaledStep is reached only when both calls succeed. A refusal ends just this item;
        // the loop goes on with the next.
        if (!PrepareRollBack(r.installDir, &rec.step, &r.error) ||
            !TreesAgree(st, r.installDir, &r.error)) {
            reports.push_back(r);
            continue;
        }
        rec.after.tree = rec.step.incoming;
        rec.after.previousTree = rec.step.outgoing;
        std::string stateError;
        const InstallResult back = JournaledStep(dir, state, rec, &stateError);
        if (!back.installed) {
            r.error = back.error;
            reports.push_back(r);
            continue;
        }
        r.version = st.previous;
        r.outcome = Outcome::kUpdated;
        if (!back.error.empty()) {
            Error(item + ": warning: " + back.error);
        }
        // The hook runs only when state and journal were both brought up to date.
        if (!stateError.empty()) {
            r.outcome = Outcome::kFailed;
            r.what = "state";
            r.error = stateError;
        } else {
            RunHookFor(o, r, "rollback");
        }
        reports.push_back(r);
    }
    return Summarise(o, reports, "rolled back");
}

}  // namespace

void PrintRunJson(const Options &o, int status, OST_INT32 firstCode,
                  const std::vector<std::string> &items) {
    std::string list = "[";
    for (const std::string &item : items) {
        // list starts as "[" with size 1, so the first item gets no comma and the later ones do.
        list += (list.size() > 1 ? "," : "") + item;
    }
    Result j;
    j.Text("command", o.command);
    j.Number("exitStatus", static_cast<unsigned>(status));
    j.Number("result", static_cast<uint32_t>(firstCode));
    j.Text("resultHex", Hex(firstCode));
    j.Raw("items", list + "]");
    Print(j.Object() + "\n");
}

bool CheckPackage(const SafeDir &dir, const OST_UPDATE_FILE_S &f, std::string *error) {
    // strnlen bounds the name by its array, in case it was filled without a terminating NUL.
    const std::string name(f.szFileName, strnlen(f.szFileName, sizeof(f.szFileName)));
    // The name is later joined to the directory's path, so it must be a plain entry directly in
    // it.
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
        *error = "the library named no usable package file (\"" + Printable(name) + "\")";
        return false;
    }
    if (IsOwnFileName(name)) {
        *error = "the package is named " + name + ", like one of sdbupdate's own files; not taken";
        return false;
    }
    struct stat st {};
    if (fstatat(dir.Fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        *error = "the package " + dir.PathOf(name) + " is missing: " + strerror(errno);
        return false;
    }
    std::string why = NotAPlainFile(dir.PathOf(name), st);
    // Compared only for a plain file, so a link or directory keeps its own message. This checks
    // the size, not the content.
    if (why.empty() && static_cast<unsigned long long>(st.st_size) != f.ulDownSize) {
        why = dir.PathOf(name) + " holds " + std::to_string(st.st_size) + " bytes, not the " +
              std::to_string(f.ulDownSize) + " downloaded";
    }
    if (!why.empty()) {
        *error = why;
        return false;
    }
    return true;
}

// fn runs with the lock held. lock is declared after dir, so on return it is destroyed first,
// while the directory is still open.
int WithRunLock(const Options &o, const std::function<int(const SafeDir &)> &fn) {
    SafeDir dir;
    std::string message;
    if (!dir.Open(o.dir, &message)) {
        return Fail(o, kExitFailed, message);
    }
    RunLock lock;
    // Ctrl-C ends a wait for the lock at once, before anything is sent.
    CatchInterrupt(true);
    const RunLock::Result got = lock.Acquire(dir, o.lockWait, &message, Interrupted);
    CatchInterrupt(false);
    switch (got) {
        case RunLock::Result::kAcquired:
            return fn(dir);
        case RunLock::Result::kBusy:
            return Fail(o, kExitLocked, message);
        // Nothing has been started yet, but a stop by the user is still reported as paused.
        case RunLock::Result::kInterrupted:
            return Fail(o, kExitPaused, message);
        case RunLock::Result::kError:
            break;
    }
    return Fail(o, kExitFailed, message);
}

int RunUpdate(const Options &o) {
    return WithRunLock(o, [&](const SafeDir &dir) { return UpdateLocked(o, dir); });
}

int RunRollback(const Options &o) {
    if (o.install.empty()) {
        Usage("--rollback needs --install DIR");
    }
    return WithRunLock(o, [&](const SafeDir &dir) { return RollbackLocked(o, dir); });
}

}  // namespace sdbcli
