/*
 * Turns "key = value" text into calls of a callback, one per setting, and stops at the first line
 * that fails. ReadConfigFile loads the whole file and passes it to ParseConfigText, which splits
 * and checks the lines. Settings are applied as they are read, so those above a bad line have
 * already taken effect when false comes back. SecretFileWarning stands apart and looks at
 * permissions alone.
 */
#include "config_file.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace sdbcli {

namespace {

std::string Trim(const std::string &s) {
    // The carriage return is included so that files with CRLF line ends parse the same.
    const char *blank = " \t\r";
    const size_t first = s.find_first_not_of(blank);
    if (first == std::string::npos) {
        return "";
    }
    return s.substr(first, s.find_last_not_of(blank) - first + 1);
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
    // Counts blank and comment lines too, so the number matches what an editor shows.
    for (unsigned number = 1; std::getline(in, line); ++number) {
        const std::string where = name + ":" + std::to_string(number) + ": ";
        if (line.find('\0') != std::string::npos) {
            *error = where + "the line holds a NUL byte";
            return false;
        }
        const std::string trimmed = Trim(line);
        if (trimmed.empty() || trimmed[0] == '#') {
            continue;
        }
        // Splits at the first '=', so "on-update = run --a=b" keeps "run --a=b" as its value. "key
        // =" passes an empty value on to the callback.
        const size_t eq = trimmed.find('=');
        if (eq == std::string::npos) {
            *error = where + "expected KEY = VALUE";
            return false;
        }
        const std::string key = Trim(trimmed.substr(0, eq));
        const std::string value = Trim(trimmed.substr(eq + 1));
        if (!ValidKey(key)) {
            *error = where + "'" + key + "' is not a key";
            return false;
        }
        std::string why;
        switch (apply(key, value, &why)) {
            case ApplyResult::kOk:
                break;
            case ApplyResult::kUnknownKey:
                *error = where + "unknown key '" + key + "'";
                return false;
            case ApplyResult::kBadValue:
                *error = where + "bad value for '" + key + "'" + (why.empty() ? "" : ": " + why);
                return false;
        }
    }
    return true;
}

bool ReadConfigFile(const std::string &path, const ConfigApply &apply, std::string *error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    // An empty file sets no bad bit on in, so it counts as a configuration without settings.
    if (in.bad()) {
        *error = "cannot read " + path;
        return false;
    }
    return ParseConfigText(path, text.str(), apply, error);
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
