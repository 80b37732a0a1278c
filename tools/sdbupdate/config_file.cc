#include "config_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace sdbcli {

namespace {

constexpr size_t kMaxConfigBytes = 256 * 1024;
constexpr size_t kMaxLineBytes = 4096;

std::string Trim(const std::string &s) {
    // The carriage return is included so that files with CRLF line ends parse the same.
    const char *blank = " \t\r";
    const size_t first = s.find_first_not_of(blank);
    if (first == std::string::npos) {
        return "";
    }
    return s.substr(first, s.find_last_not_of(blank) - first + 1);
}

// A text from the file as it appears in a message: at most 40 bytes, on
// one line, nothing a terminal would act on.
std::string Shown(const std::string &s) {
    constexpr size_t kShown = 40;
    std::string out;
    for (size_t i = 0; i < s.size() && i < kShown; ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x20 || c >= 0x7F || c == '\\' || c == '\'') {
            char hex[8];
            std::snprintf(hex, sizeof(hex), "\\x%02X", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return s.size() > kShown ? out + "..." : out;
}

// Checks the form alone: "on-update" passes, "On-update" and "9x" do not. Whether such a key
// exists is for the callback to say.
bool ValidKey(const std::string &key) {
    if (key.empty() || !std::islower(static_cast<unsigned char>(key[0]))) {
        return false;
    }
    for (unsigned char c : key) {
        if (!(std::islower(c) || std::isdigit(c) || c == '-')) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool ParseConfigText(const std::string &name, const std::string &text, const ConfigApply &apply,
                     std::string *error) {
    std::istringstream in(text);
    std::string line;
    for (unsigned number = 1; std::getline(in, line); ++number) {
        const std::string where = name + ":" + std::to_string(number) + ": ";
        if (line.size() > kMaxLineBytes) {
            *error = where + "the line is longer than " + std::to_string(kMaxLineBytes) + " bytes";
            return false;
        }
        if (line.find('\0') != std::string::npos) {
            *error = where + "the line holds a NUL byte";
            return false;
        }
        const std::string trimmed = Trim(line);
        if (trimmed.empty() || trimmed[0] == '#') {
            continue;
        }
        const size_t eq = trimmed.find('=');
        if (eq == std::string::npos) {
            *error = where + "expected KEY = VALUE";
            return false;
        }
        const std::string key = Trim(trimmed.substr(0, eq));
        const std::string value = Trim(trimmed.substr(eq + 1));
        if (!ValidKey(key)) {
            *error = where + "'" + Shown(key) + "' is not a key";
            return false;
        }
        std::string why;
        switch (apply(key, value, &why)) {
            case ApplyResult::kOk:
                break;
            case ApplyResult::kUnknownKey:
                *error = where + "unknown key '" + Shown(key) + "'";
                return false;
            case ApplyResult::kBadValue:
                *error = where + "bad value for '" + key + "'" + (why.empty() ? "" : ": " + why);
                return false;
        }
    }
    return true;
}

bool ReadConfigFile(const std::string &path, const ConfigApply &apply, std::string *error) {
    // Not waiting on a FIFO, and only a regular file of bounded size: a
    // device or a directory named by mistake is refused before it is read.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        *error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    std::string why;
    if (fstat(fd, &st) != 0) {
        why = std::strerror(errno);
    } else if (!S_ISREG(st.st_mode)) {
        why = S_ISDIR(st.st_mode) ? "it is a directory" : "it is not a regular file";
    } else if (st.st_size > static_cast<off_t>(kMaxConfigBytes)) {
        why = "it is larger than " + std::to_string(kMaxConfigBytes / 1024) + " KiB";
    }
    std::string text;
    char buf[8192];
    while (why.empty()) {
        const ssize_t n = read(fd, buf, sizeof(buf));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            why = std::strerror(errno);
        } else if (n == 0) {
            break;
        } else if (text.size() + static_cast<size_t>(n) > kMaxConfigBytes) {
            why = "it is larger than " + std::to_string(kMaxConfigBytes / 1024) + " KiB";
        } else {
            text.append(buf, static_cast<size_t>(n));
        }
    }
    close(fd);
    if (!why.empty()) {
        *error = "cannot read " + path + ": " + why;
        return false;
    }
    return ParseConfigText(path, text, apply, error);
}

std::optional<std::string> SecretFileWarning(const std::string &path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        return std::nullopt;
    }
    char mode[8];
    std::snprintf(mode, sizeof(mode), "%04o", static_cast<unsigned>(st.st_mode & 07777));
    // Mode 0666 gets this warning alone, as the first match returns. Mode 0640 passes both tests,
    // and 0660 fails the second.
    if ((st.st_mode & S_IROTH) != 0) {
        return path + " holds a secret and is readable by other users (mode " + mode +
               "); chmod o-r it";
    }
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return path + " holds a secret and is writable by others than its owner (mode " + mode +
               "); chmod go-w it";
    }
    return std::nullopt;
}

}  // namespace sdbcli
