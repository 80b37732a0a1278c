#include <string>

#include "journal.h"
#include "mirror_cmd.h"

namespace sdbcli {

std::string TreePath(const std::string &answerPath) {
    std::string p = answerPath;
    while (!p.empty() && p[0] == '/') {
        p.erase(0, 1);
    }
    // The tree's top holds the index and the run's own files beside the
    // packages; no package takes their names.
    if (p.empty() || p == "index.json" || p == "index.json.tmp" || IsOwnFileName(p)) {
        return "";
    }
    size_t start = 0;
    for (;;) {
        const size_t slash = p.find('/', start);
        const std::string seg = p.substr(start, slash == std::string::npos ? slash : slash - start);
        if (seg.empty() || seg[0] == '.') {
            return "";
        }
        for (unsigned char c : seg) {
            if (c < 0x20 || c == 0x7F || c == '\\') {
                return "";
            }
        }
        if (slash == std::string::npos) {
            break;
        }
        start = slash + 1;
    }
    return p;
}

}  // namespace sdbcli
