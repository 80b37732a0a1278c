/*
 * Cuts complete HTTP requests out of a byte buffer that may hold part of one request or several.
 * Take looks for the blank line that ends the header, splits the header into lines, derives the
 * body length through ParseContentLength, and hands over a request only once its whole body has
 * arrived.
 */
#include "request.h"

#include <cctype>

namespace refserver {
namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

bool IsContentLength(std::string_view name) {
    static constexpr std::string_view kName = "content-length";
    if (name.size() != kName.size()) {
        return false;
    }
    for (size_t i = 0; i < name.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(name[i])) != kName[i]) {
            return false;
        }
    }
    return true;
}

}  // namespace

// Returns -1 for anything but 1 to 18 digits with optional blanks around them: " 42 " gives 42,
// while "+5" and "4 2" give -1.
long long ParseContentLength(std::string_view value) {
    while (!value.empty() && IsBlank(value.front())) {
        value.remove_prefix(1);
    }
    while (!value.empty() && IsBlank(value.back())) {
        value.remove_suffix(1);
    }
    // Eighteen digits cannot overflow; anything that long is refused anyway.
    if (value.empty() || value.size() > 18) {
        return -1;
    }
    long long n = 0;
    for (char c : value) {
        if (c < '0' || c > '9') {
            return -1;
        }
        n = n * 10 + (c - '0');
    }
    return n;
}

// Fills *req and removes bytes from the buffer only for kDone. After kNeedMore the buffer is
// unchanged, and the next call parses the header afresh.
RequestReader::State RequestReader::Take(Request *req, std::string *why) {
    const size_t end = buffer_.find("\r\n\r\n");
    // The limit includes the four bytes of the blank line. With no end found, a buffer already at
    // the limit is refused, since the end could no longer fit.
    if (end == std::string::npos ? buffer_.size() >= kMaxHeader : end + 4 > kMaxHeader) {
        *why = "request header too long";
        return State::kBad;
    }
    if (end == std::string::npos) {
        return State::kNeedMore;
    }

    const std::string_view head = std::string_view(buffer_).substr(0, end);
    std::vector<std::string> headers;
    size_t eol = head.find("\r\n");
    const std::string line(head.substr(0, eol));
    while (eol != std::string_view::npos) {
        const size_t next = head.find("\r\n", eol + 2);
        // The last header line has no line break after it within head, so npos makes substr run to
        // the end.
        headers.emplace_back(
            head.substr(eol + 2, next == std::string_view::npos ? next : next - eol - 2));
        eol = next;
    }
    long long length = -1;  // -1: no Content-Length, no body
    for (const std::string &h : headers) {
        const size_t colon = h.find(':');
        if (colon == std::string::npos || !IsContentLength(std::string_view(h).substr(0, colon))) {
            continue;
        }
        const long long value = ParseContentLength(std::string_view(h).substr(colon + 1));
        // A second Content-Length may only repeat the first.
        if (value < 0 || (length >= 0 && value != length)) {
            *why = "bad Content-Length";
            return State::kBad;
        }
        length = value;
    }
    if (length < 0) {
        length = 0;
    }
    // Tested before waiting for the body, so an oversized request is refused on its header alone.
    if (static_cast<unsigned long long>(length) > kMaxBody) {
        *why = "bad Content-Length";
        return State::kBad;
    }
    const size_t body_at = end + 4;
    if (buffer_.size() - body_at < static_cast<size_t>(length)) {
        return State::kNeedMore;
    }
    req->line = line;
    req->headers = std::move(headers);
    req->content_length = length;
    req->body = buffer_.substr(body_at, static_cast<size_t>(length));
    // Bytes after the body belong to the next request and stay for the next call.
    buffer_.erase(0, body_at + static_cast<size_t>(length));
    return State::kDone;
}

}  // namespace refserver
