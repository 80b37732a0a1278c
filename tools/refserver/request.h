// The request reader: splits the bytes of one connection into HTTP requests
// (request line, header lines, a body of Content-Length bytes). It knows no
// sockets, so every way a client can split or garble a request can be fed
// to it directly.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "crypto.h"

namespace refserver {

constexpr size_t kMaxHeader = 16 * 1024;  // request line and headers, empty line included
constexpr size_t kMaxBody = 1024 * 1024;

struct Request {
    std::string line;
    std::string method, target, resource, line_session;
    int type = -1;
    bool line_ok = false;
    std::vector<std::string> headers;
    long long content_length = 0;
    Bytes body;
};

class RequestReader {
  public:
    enum class State { kNeedMore, kDone, kBad };

    // Appends bytes as they arrive from the connection.
    void Append(std::string_view bytes) { buffer_.append(bytes); }
    bool Empty() const { return buffer_.empty(); }

    // Takes the next complete request out of the buffer (kDone), or says more
    // bytes are needed, or that the buffer cannot start a valid request (kBad,
    // with the reason). The header limit holds however the bytes arrived: a
    // header block longer than kMaxHeader is refused as soon as it is seen.
    State Take(Request *req, std::string *why);

  private:
    std::string buffer_;
};

// The value of a Content-Length header: decimal digits only, with the
// optional blanks HTTP allows around a field value; -1 for anything else.
long long ParseContentLength(std::string_view value);

}  // namespace refserver
