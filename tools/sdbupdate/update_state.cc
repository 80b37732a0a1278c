/*
 * Reads the per-item records into a map, answers and changes them there, and writes the whole map
 * back as one text. Load comes first: it empties the map and sets the directory that Save writes
 * to. Set touches memory alone, so a change outlasts the run only once Save has succeeded. The
 * field coding keeps blanks out of each text, which lets Load split a line at white space.
 */
#include "update_state.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace sdbcli {

namespace {

// Far more than any number of items needs.
constexpr size_t kMaxStateBytes = 1 << 20;

bool ParseTree(const std::string &s, ino_t *out) {
    // Digits only, so a sign or blank that stoull would accept is refused. Nineteen digits stay
    // below 2^64, so stoull cannot throw out of range.
    if (s.empty() || s.find_first_not_of("0123456789") != std::string::npos || s.size() > 19) {
        return false;
    }
    *out = static_cast<ino_t>(std::stoull(s));
    return true;
}

}  // namespace

std::string EncodeField(const std::string &s) {
    if (s.empty()) {
        return "-";
    }
    std::string out;
    for (unsigned char c : s) {
        // A text that is just "-" becomes "%2D", since a bare "-" stands for the empty text; "a-b"
        // stays as it is, and "a b" becomes "a%20b".
        if (c <= 0x20 || c == 0x7f || c == '%' || (c == '-' && s.size() == 1)) {
            char buf[4];
            std::snprintf(buf, sizeof(buf), "%%%02X", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

bool DecodeField(const std::string &s, std::string *out) {
    out->clear();
    if (s == "-") {
        return true;
    }
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            *out += s[i];
            continue;
        }
        // Both hex digits must lie inside the text: "%4" fails here, as 0 + 2 reaches its size of
        // 2, while "%41" passes and gives "A".
        if (i + 2 >= s.size() || !std::isxdigit(static_cast<unsigned char>(s[i + 1])) ||
            !std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
            return false;
        }
        *out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
        i += 2;
    }
    return !out->empty();
}

bool UpdateState::Load(const std::string &dir, std::vector<std::string> *warnings,
                       std::string *error) {
    // The state owns this directory because dir_ is only a pointer and Save uses it again later.
    own_ = std::make_unique<SafeDir>();
    if (!own_->Open(dir, error)) {
        return false;
    }
    return Load(*own_, warnings, error);
}

bool UpdateState::Load(const SafeDir &dir, std::vector<std::string> *warnings, std::string *error) {
    dir_ = &dir;
    items_.clear();
    const std::string path = dir.PathOf(kName);
    std::optional<std::string> text;
    if (!dir.ReadFile(kName, kMaxStateBytes, &text, error)) {
        return false;
    }
    std::istringstream in(text.value_or(""));  // no file: nothing installed yet
    std::string line;
    // Comment and blank lines are counted too, so the number in a warning matches the line in the
    // file.
    for (unsigned number = 1; std::getline(in, line); ++number) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        std::istringstream in_line(line);
        std::vector<std::string> f;
        for (std::string field; in_line >> field;) {
            f.push_back(field);
        }
        std::string item;
        ItemState st;
        // Four fields are refused, since the tree numbers come as a pair. An item of "-" decodes
        // to an empty name and is refused as well.
        if ((f.size() != 3 && f.size() != 5) || !DecodeField(f[0], &item) ||
            !DecodeField(f[1], &st.version) || !DecodeField(f[2], &st.previous) || item.empty() ||
            (f.size() == 5 && (!ParseTree(f[3], &st.tree) || !ParseTree(f[4], &st.previousTree)))) {
            warnings->push_back(path + ":" + std::to_string(number) +
                                ": not ITEM VERSION PREVIOUS, ignored");
            continue;
        }
        // When an item appears twice, the later line wins.
        items_[item] = st;
    }
    return true;
}

ItemState UpdateState::Get(const std::string &item) const {
    const auto it = items_.find(item);
    return it == items_.end() ? ItemState{} : it->second;
}

void UpdateState::Set(const std::string &item, const ItemState &state) {
    items_[item] = state;
}

// Before any Load this returns false and leaves *error untouched.
bool UpdateState::Save(std::string *error) const {
    std::string text = "# sdbupdate: installed and previous version of each item\n";
    for (const auto &[item, st] : items_) {
        text += EncodeField(item) + " " + EncodeField(st.version) + " " + EncodeField(st.previous);
        // One known tree is enough to write both: 12 and 0 give "12 0", keeping the five fields
        // Load expects.
        if (st.tree != 0 || st.previousTree != 0) {
            text += " " + std::to_string(st.tree) + " " + std::to_string(st.previousTree);
        }
        text += "\n";
    }
    // The run lock keeps the temporary beside it ours.
    return dir_ != nullptr && dir_->Replace(kName, text, 0644, error);
}

}  // namespace sdbcli
