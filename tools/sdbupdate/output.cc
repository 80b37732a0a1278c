#include "output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "cause.h"
#include "logstream.h"
#include "sdbadapter.h"
#include "text.h"

namespace sdbcli {

void Error(const std::string &message) {
    std::lock_guard<std::mutex> lock(StderrMutex());
    // Texts from the server or a package may be in the message: one line,
    // nothing a terminal would act on.
    fprintf(stderr, "sdbupdate: %s\n", Printable(message).c_str());
}

// The cause, with the TLS layer's reason when the secure connection failed.
std::string Explain(int32_t code) {
    const std::string reason = Product_TevCbbLastTlsError();
    if (code != TEV_ERR_HTTPC_TLS || reason.empty()) {
        return CauseText(static_cast<uint32_t>(code));
    }
    if (Product_TevCbbLastTlsVerifyResult() != 0) {
        return "the download server's certificate is not trusted: " + reason;
    }
    return CauseText(static_cast<uint32_t>(code)) + ": " + reason;
}

std::optional<std::string> ConnectFailure(const Options &o, int32_t code) {
    const char *target =
        Product_TevCbbConnectTarget(static_cast<uint32_t>(code), o.proxy.has_value() ? 1 : 0);
    const std::string detail = Product_TevCbbLastConnectError();
    if (target == nullptr || detail.empty()) {
        return std::nullopt;
    }
    return std::string("cannot connect to the ") + target + " " + detail;
}

std::string StatusDescription(uint32_t status) {
    const std::string detail = Product_TevCbbLastConnectError();
    // The clients give every failed connect this status, refusals included.
    if (status == OST_TIMEOUT && !detail.empty()) {
        return "connection failed: " + detail;
    }
    return StatusText(status);
}

std::string Hex(int32_t code) {
    char hex[16];
    snprintf(hex, sizeof(hex), "0x%X", static_cast<unsigned>(code));
    return hex;
}

std::string Result::Object() const {
    std::string out = "{";
    for (const auto &[k, v] : json) {
        out += (out.size() > 1 ? "," : "") + JsonText(k) + ":" + v;
    }
    return out + "}";
}

void Print(const std::string &text) {
    fputs(text.c_str(), CommandOut());
}

int Finish(const Options &o, int32_t code, const std::string &cause, const Result &r, bool paused) {
    const int status = code == 0 ? 0 : paused ? 3 : 1;
    if (o.json) {
        std::string out = "{\"command\":" + JsonText(o.command) +
                          ",\"result\":" + std::to_string(static_cast<unsigned>(code)) +
                          ",\"resultHex\":" + JsonText(Hex(code)) +
                          ",\"exitStatus\":" + std::to_string(status);
        if (code != 0) {
            out += ",\"error\":" + JsonText(cause);
        }
        for (const auto &[k, v] : r.json) {
            out += "," + JsonText(k) + ":" + v;
        }
        Print(out + "}\n");
        return status;
    }
    for (const std::string &line : r.lines) {
        Print(Printable(line) + "\n");
    }
    if (code != 0) {
        Error(o.command + " failed: " + cause + " (result " + Hex(code) + ")");
    }
    if (paused) {
        Error("paused; the partial file stays in " + o.dir + ", run update again to resume");
    }
    return status;
}

int Fail(const Options &o, int status, const std::string &message) {
    if (o.json) {
        Print("{\"command\":" + JsonText(o.command) + ",\"exitStatus\":" + std::to_string(status) +
              ",\"error\":" + JsonText(message) + "}\n");
    } else {
        Error(message);
    }
    return status;
}

int CloseOutput() {
    FILE *out = CommandOut();
    // Cleared so that an error flagged by an earlier write, with nothing left to flush, is not
    // explained by an unrelated errno. The value is saved before Error makes calls that could
    // change it.
    errno = 0;
    const bool failed = fflush(out) != 0 || ferror(out) != 0;
    const int err = errno;
    if (failed) {
        Error(std::string("cannot write standard output: ") +
              (err != 0 ? strerror(err) : "write error"));
        return 1;
    }
    return 0;
}

}  // namespace sdbcli
