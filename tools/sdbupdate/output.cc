#include "output.h"

#include <cstdio>

#include "cause.h"

namespace sdbcli {

std::string JsonText(const std::string &s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char buf[8];
            snprintf(buf, sizeof(buf), "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

int Finish(const Options &o, int32_t code, const Result &r, bool paused) {
    char hex[16];
    snprintf(hex, sizeof(hex), "0x%X", static_cast<unsigned>(code));
    if (o.json) {
        std::string out = "{\"command\":" + JsonText(o.command) +
                          ",\"result\":" + std::to_string(static_cast<unsigned>(code)) +
                          ",\"resultHex\":" + JsonText(hex);
        if (code != 0) {
            out += ",\"error\":" + JsonText(CauseText(code));
        }
        for (const auto &[k, v] : r.json) {
            out += "," + JsonText(k) + ":" + v;
        }
        printf("%s}\n", out.c_str());
    } else {
        for (const std::string &line : r.lines) {
            printf("%s\n", line.c_str());
        }
        if (code != 0) {
            fprintf(stderr, "sdbupdate: %s failed: %s (result %s)\n", o.command.c_str(),
                    CauseText(code).c_str(), hex);
        }
        if (paused) {
            fprintf(stderr,
                    "sdbupdate: paused; the partial file stays in %s, run update again to "
                    "resume\n",
                    o.dir.c_str());
        }
    }
    return code == 0 ? 0 : paused ? 3 : 1;
}

}  // namespace sdbcli
