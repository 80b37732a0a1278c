/*
 * Carries each item's measurements from one run to the next through the metrics file itself.
 * WriteMetrics reads the old file, MetricsText parses it into one Record per item, lays this run's
 * outcomes over those records and prints them all again, and the result replaces the file. Parsing
 * and printing must stay in step, because a line the parser does not take in is gone after the
 * next write.
 */
#include "metrics.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>

#include "safe_dir.h"

namespace sdbcli {
namespace {

// An old file larger than this is not ours: it is left unread.
constexpr size_t kPreviousMax = 1 << 20;

// ReadPrevious finds old samples by name, so renaming a family discards the values stored under
// its former name.
struct Family {
    const char *name;
    const char *help;
};

// In the order the file lists them.
constexpr Family kLastRun = {"sdbupdate_last_run_timestamp_seconds",
                             "When sdbupdate last ran for the item (Unix time)."};
// Keeps its old value through failed runs, so its distance from the last-run time shows how long
// an item has gone without a success.
constexpr Family kLastSuccess = {
    "sdbupdate_last_success_timestamp_seconds",
    "When a run last ended with the item updated or already current (Unix time)."};
constexpr Family kRunSuccess = {"sdbupdate_last_run_success",
                                "1 when the last run updated the item or found it current."};
// The sample's value is a constant 1; the version travels in a label.
constexpr Family kInstalled = {"sdbupdate_installed_version_info",
                               "The version installed, as the version label."};
constexpr Family kResult = {"sdbupdate_result_code",
                            "The library's result code of the last run (0 for success)."};
constexpr Family kBytes = {"sdbupdate_download_bytes", "Bytes of the last run's download."};
constexpr Family kSeconds = {"sdbupdate_download_seconds",
                             "Whole seconds the last run's download took."};
constexpr Family kMirror = {"sdbupdate_download_from_mirror",
                            "1 when the last run's package came from the mirror."};

// What is known of one item, from the old file, this run or both. An empty field prints no sample,
// so an unknown value is not reported as 0.
struct Record {
    std::optional<double> lastRun, lastSuccess, runSuccess, result, bytes, seconds, mirror;
    std::optional<std::string> version;
};

// The counterpart of ReadLabelValue: an unescaped quote or line break would end the value or its
// line early. The value a"b is written as a\"b.
std::string Escape(const std::string &v) {
    std::string out;
    for (char c : v) {
        if (c == '\\' || c == '"') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else {
            out += c;
        }
    }
    return out;
}

// One label's value at p (just after its opening quote); advances p past the
// closing quote. False for an unterminated value.
bool ReadLabelValue(const std::string &line, size_t *p, std::string *value) {
    // A backslash takes the next character with it, so an escaped quote does not end the value. A
    // backslash that ends the line is copied as it is, and the value is then unterminated.
    for (size_t i = *p; i < line.size(); ++i) {
        if (line[i] == '\\' && i + 1 < line.size()) {
            const char e = line[++i];
            *value += e == 'n' ? '\n' : e;
        } else if (line[i] == '"') {
            *p = i + 1;
            return true;
        } else {
            *value += line[i];
        }
    }
    return false;
}

// name{k="v",...} value: false for anything else (comments, other writers' lines).
bool ParseSample(const std::string &line, std::string *name,
                 std::map<std::string, std::string> *labels, double *value) {
    const size_t brace = line.find('{');
    if (brace == std::string::npos || brace == 0) {
        return false;
    }
    *name = line.substr(0, brace);
    size_t p = brace + 1;
    while (p < line.size() && line[p] != '}') {
        const size_t eq = line.find("=\"", p);
        if (eq == std::string::npos) {
            return false;
        }
        const std::string key = line.substr(p, eq - p);
        p = eq + 2;
        std::string v;
        if (!ReadLabelValue(line, &p, &v)) {
            return false;
        }
        (*labels)[key] = v;
        // The comma is optional to this loop, so one left before the closing brace is accepted
        // too.
        if (p < line.size() && line[p] == ',') {
            ++p;
        }
    }
    // One space must follow the brace. p + 2 may equal the line's size; the number is then empty
    // and the last check refuses it.
    if (p >= line.size() || line[p] != '}' || p + 2 > line.size() || line[p + 1] != ' ') {
        return false;
    }
    const std::string number = line.substr(p + 2);
    char *end = nullptr;
    *value = strtod(number.c_str(), &end);
    // The number must fill the rest of the line, so a sample with a timestamp after its value is
    // refused.
    return end != number.c_str() && *end == '\0';
}

// Where the old text gives the same sample twice, the later line wins.
void ReadPrevious(const std::string &text, std::map<std::string, Record> *records) {
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        if (nl == std::string::npos) {
            nl = text.size();
        }
        const std::string line = text.substr(start, nl - start);
        // Without a final line break nl is the text's size, so start lands one past the end and
        // the loop stops.
        start = nl + 1;
        std::string name;
        std::map<std::string, std::string> labels;
        double value = 0;
        if (line.empty() || line[0] == '#' || !ParseSample(line, &name, &labels, &value) ||
            labels.count("item") == 0) {
            continue;
        }
        // An item seen only in unknown families still gets a record; its fields stay empty, so it
        // prints nothing.
        Record &r = (*records)[labels["item"]];
        const std::pair<const char *, std::optional<double> *> numbers[] = {
            {kLastRun.name, &r.lastRun},       {kLastSuccess.name, &r.lastSuccess},
            {kRunSuccess.name, &r.runSuccess}, {kResult.name, &r.result},
            {kBytes.name, &r.bytes},           {kSeconds.name, &r.seconds},
            {kMirror.name, &r.mirror}};
        for (const auto &[family, slot] : numbers) {
            if (name == family) {
                *slot = value;
            }
        }
        if (name == kInstalled.name && labels.count("version") != 0) {
            r.version = labels["version"];
        }
    }
}

// Seventeen significant digits bring a double back unchanged when the file is read again, and a
// Unix time such as 1700000000 still prints without fraction or exponent.
std::string Number(double v) {
    char buf[64];
    snprintf(buf, sizeof(buf), "%.17g", v);
    return buf;
}

}  // namespace

// Touches neither files nor the clock. The old records must be loaded before the items are
// applied, since whatever is written last wins; the same holds for an item listed twice.
std::string MetricsText(const std::string &previous, const std::vector<ItemMetrics> &items,
                        time_t now) {
    std::map<std::string, Record> records;
    ReadPrevious(previous, &records);
    for (const ItemMetrics &m : items) {
        Record &r = records[m.item];
        r.lastRun = static_cast<double>(now);
        if (m.success) {
            r.lastSuccess = static_cast<double>(now);
        }
        r.runSuccess = m.success ? 1 : 0;
        // An empty version means unknown, so the one recorded earlier stays.
        if (!m.version.empty()) {
            r.version = m.version;
        }
        // Goes through uint32_t so that a negative code prints as its unsigned value: -1 becomes
        // 4294967295.
        r.result = static_cast<double>(static_cast<uint32_t>(m.result));
        r.bytes = static_cast<double>(m.bytes);
        r.seconds = static_cast<double>(m.seconds);
        r.mirror = m.fromMirror ? 1 : 0;
    }
    std::string out;
    // Gathers the samples first, so a family without any gets no HELP and TYPE lines either. The
    // map keeps the items sorted, which makes their order the same from run to run.
    const auto family = [&](const Family &f, const auto &valueOf) {
        std::string lines;
        for (const auto &[item, r] : records) {
            const std::optional<double> v = valueOf(r);
            if (v) {
                lines +=
                    std::string(f.name) + "{item=\"" + Escape(item) + "\"} " + Number(*v) + "\n";
            }
        }
        if (!lines.empty()) {
            out += std::string("# HELP ") + f.name + " " + f.help + "\n# TYPE " + f.name +
                   " gauge\n" + lines;
        }
    };
    family(kLastRun, [](const Record &r) { return r.lastRun; });
    family(kLastSuccess, [](const Record &r) { return r.lastSuccess; });
    family(kRunSuccess, [](const Record &r) { return r.runSuccess; });
    // Built apart from the lambda above, which can print only an item label and a number.
    std::string installed;
    for (const auto &[item, r] : records) {
        if (r.version) {
            installed += std::string(kInstalled.name) + "{item=\"" + Escape(item) +
                         "\",version=\"" + Escape(*r.version) + "\"} 1\n";
        }
    }
    if (!installed.empty()) {
        out += std::string("# HELP ") + kInstalled.name + " " + kInstalled.help + "\n# TYPE " +
               kInstalled.name + " gauge\n" + installed;
    }
    family(kResult, [](const Record &r) { return r.result; });
    family(kBytes, [](const Record &r) { return r.bytes; });
    family(kSeconds, [](const Record &r) { return r.seconds; });
    family(kMirror, [](const Record &r) { return r.mirror; });
    return out;
}

bool WriteMetrics(const std::string &path, const std::vector<ItemMetrics> &items, time_t now,
                  std::string *error) {
    const size_t slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") {
        *error = path + ": names no file";
        return false;
    }
    SafeDir dir;
    // The file a.prom is sought in ".", /a.prom in "/", and /var/m/a.prom in /var/m.
    if (!dir.Open(slash == std::string::npos ? "."
                  : slash == 0               ? "/"
                                             : path.substr(0, slash),
                  error)) {
        return false;
    }
    // What lies there but is no plain file (a link, a FIFO, a file with
    // other names) is not read; the rename replaces it, never follows it.
    std::optional<std::string> previous;
    // Takes the reason of a failed read and goes no further, so an unreadable old file does not
    // stop the write or fill *error.
    std::string unread;
    dir.ReadFile(name, kPreviousMax, &previous, &unread);
    return dir.Replace(name, MetricsText(previous.value_or(""), items, now), 0644, error);
}

}  // namespace sdbcli
