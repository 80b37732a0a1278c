#include "journal.h"

#include "run_lock.h"

#include <optional>
#include <sstream>
#include <vector>

namespace sdbcli {

namespace {

constexpr size_t kMaxJournalBytes = 64 * 1024;
constexpr const char *kHeading =
    "# sdbupdate: an install step in progress; the next run finishes it\n";

bool Number(const std::string &s, ino_t *out) {
    if (s.empty() || s.size() > 19 || s.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    *out = static_cast<ino_t>(std::stoull(s));
    return true;
}

}  // namespace

bool IsOwnFileName(const std::string &name) {
    for (const char *own : {UpdateState::kName, RunLock::kName, Journal::kName}) {
        if (name == own || name == std::string(own) + ".tmp") {
            return true;
        }
    }
    return false;
}

bool Journal::Read(std::optional<JournalRecord> *record, std::string *error) const {
    record->reset();
    std::optional<std::string> text;
    if (!dir_.ReadFile(kName, kMaxJournalBytes, &text, error)) {
        return false;
    }
    if (!text) {
        return true;  // no install was under way
    }
    std::istringstream in(*text);
    std::string line;
    std::vector<std::string> f;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        if (!f.empty()) {
            f.clear();  // more than one record: damaged
            break;
        }
        std::istringstream fields(line);
        for (std::string one; fields >> one;) {
            f.push_back(one);
        }
        if (f.empty()) {
            f.push_back("");
        }
    }
    JournalRecord r;
    const bool ok = f.size() == 11 && (f[0] == "install" || f[0] == "rollback") &&
                    DecodeField(f[1], &r.item) && !r.item.empty() &&
                    DecodeField(f[2], &r.step.dir) && !r.step.dir.empty() &&
                    Number(f[3], &r.step.incoming) && Number(f[4], &r.step.outgoing) &&
                    DecodeField(f[5], &r.after.version) && DecodeField(f[6], &r.after.previous) &&
                    Number(f[7], &r.after.tree) && Number(f[8], &r.after.previousTree) &&
                    DecodeField(f[9], &r.file) && f[10] == ".";
    if (!ok) {
        *error = dir_.PathOf(kName) +
                 " is not one install record; look at the install directory, then remove it";
        return false;
    }
    r.step.kind = f[0] == "install" ? Step::Kind::kInstall : Step::Kind::kRollBack;
    *record = r;
    return true;
}

bool Journal::Write(const JournalRecord &r, std::string *error) const {
    const std::string line =
        std::string(r.step.kind == Step::Kind::kInstall ? "install" : "rollback") + " " +
        EncodeField(r.item) + " " + EncodeField(r.step.dir) + " " +
        std::to_string(r.step.incoming) + " " + std::to_string(r.step.outgoing) + " " +
        EncodeField(r.after.version) + " " + EncodeField(r.after.previous) + " " +
        std::to_string(r.after.tree) + " " + std::to_string(r.after.previousTree) + " " +
        EncodeField(r.file) + " .\n";
    return dir_.Replace(kName, kHeading + line, 0644, error);
}

bool Journal::Clear(std::string *error) const {
    return dir_.Remove(kName, error);
}

}  // namespace sdbcli
