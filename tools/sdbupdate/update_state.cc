/*
 * Keeps the installed and the previous version of each item in a small text file, one line of
 * three fields per item. Load replaces the whole map and remembers the directory, Get and Set work
 * on memory alone, and Save writes the map back to that directory, so Load has to come first.
 * Encode makes each field a single non-empty word, which is what lets Load split a line at white
 * space before Decode restores the text.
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

// An empty string becomes "-", so a real "-" has to be written %2D; a space becomes %20.
std::string Encode(const std::string &s) {
    if (s.empty()) {
        return "-";
    }
    std::string out;
    for (unsigned char c : s) {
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

bool Decode(const std::string &s, std::string *out) {
    out->clear();
    if (s == "-") {
        return true;
    }
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            *out += s[i];
            continue;
        }
        // Checked first because stoi throws when there are no hex digits to read.
        if (i + 2 >= s.size() || !std::isxdigit(static_cast<unsigned char>(s[i + 1])) ||
            !std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
            return false;
        }
        *out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
        i += 2;
    }
    return !out->empty();
}

}  // namespace

bool UpdateState::Load(const std::string &dir, std::vector<std::string> *warnings,
                       std::string *error) {
    dir_ = dir;
    items_.clear();
    const std::string path = PathFor(dir);
    std::ifstream in(path);
    if (!in) {
        if (errno == ENOENT) {
            return true;
        }
        *error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    std::string line;
    for (unsigned number = 1; std::getline(in, line); ++number) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        std::istringstream fields(line);
        std::string rawItem, version, previous, extra, item;
        ItemState st;
        // Needs exactly three fields: "a 5" and "a 5 4 3" are refused, while "a 5 -" gives an
        // empty previous version. An item of "-" decodes to nothing and is refused as well.
        if (!(fields >> rawItem >> version >> previous) || (fields >> extra) ||
            !Decode(rawItem, &item) || !Decode(version, &st.version) ||
            !Decode(previous, &st.previous) || item.empty()) {
            // Save writes only the map, so an ignored line is gone from the file after the next
            // save.
            warnings->push_back(path + ":" + std::to_string(number) +
                                ": not ITEM VERSION PREVIOUS, ignored");
            continue;
        }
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

bool UpdateState::Save(std::string *error) const {
    std::string text = "# sdbupdate: installed and previous version of each item\n";
    for (const auto &[item, st] : items_) {
        text += Encode(item) + " " + Encode(st.version) + " " + Encode(st.previous) + "\n";
    }
    const std::string path = PathFor(dir_);
    const std::string tmp = path + ".tmp";  // the run lock keeps it ours
    const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        *error = "cannot write " + tmp + ": " + std::strerror(errno);
        return false;
    }
    // A short write counts as a failure, and the data is synced before the rename, so the old file
    // stays whole until a complete one replaces it.
    const bool written =
        write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && fsync(fd) == 0;
    // Kept because close may change errno.
    const int saved = errno;
    close(fd);
    if (!written || rename(tmp.c_str(), path.c_str()) != 0) {
        *error = "cannot write " + path + ": " + std::strerror(written ? errno : saved);
        unlink(tmp.c_str());
        return false;
    }
    return true;
}

}  // namespace sdbcli
