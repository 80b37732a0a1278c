// The reference server's request reader on arbitrary connection bytes. The
// first byte sets how many bytes each read delivers (0: all at once); the
// rest is what the client sends. The reader must give the same requests and
// the same verdict however the bytes are split, every request it hands out
// must hold exactly its Content-Length of body, and no header block it
// accepts may exceed the limit.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "request.h"

namespace {

using refserver::Request;
using refserver::RequestReader;

void Check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

struct Outcome {
    std::vector<std::string> requests;  // line, headers and body of each
    bool bad = false;
    std::string why;
};

std::string Describe(const Request &req) {
    size_t header = req.line.size() + 4;
    std::string out = req.line;
    for (const std::string &h : req.headers) {
        header += h.size() + 2;
        out += '\n' + h;
    }
    Check(header <= refserver::kMaxHeader);
    Check(req.content_length >= 0 &&
          static_cast<size_t>(req.content_length) <= refserver::kMaxBody &&
          req.body.size() == static_cast<size_t>(req.content_length));
    return out + '\0' + req.body;
}

// Takes requests until the reader needs more bytes or refuses; false once refused.
bool Drain(RequestReader *reader, Outcome *out) {
    for (;;) {
        Request req;
        std::string why;
        switch (reader->Take(&req, &why)) {
            case RequestReader::State::kDone:
                out->requests.push_back(Describe(req));
                break;
            case RequestReader::State::kBad:
                Check(!why.empty());
                out->bad = true;
                out->why = why;
                return false;
            case RequestReader::State::kNeedMore:
                return true;
        }
    }
}

Outcome Read(std::string_view bytes, size_t chunk) {
    Outcome out;
    RequestReader reader;
    if (chunk == 0) {
        chunk = bytes.size();
    }
    for (size_t at = 0; at < bytes.size(); at += chunk) {
        reader.Append(bytes.substr(at, chunk));
        if (!Drain(&reader, &out)) {
            break;
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > 64 * 1024) {
        return 0;
    }
    const std::string_view bytes(reinterpret_cast<const char *>(data) + 1, size - 1);
    const Outcome whole = Read(bytes, 0);
    const Outcome split = Read(bytes, data[0]);
    Check(whole.requests == split.requests);
    Check(whole.bad == split.bad && whole.why == split.why);
    return 0;
}
