// The reference server's request reader on its own: Content-Length takes
// decimal digits only, the header limit holds however the bytes arrive.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "request.h"

namespace {

using refserver::ParseContentLength;
using refserver::Request;
using refserver::RequestReader;

// A refused value gives -1, which no accepted value can equal since signs are refused. Spaces and
// tabs around the digits are dropped, but a vertical tab is not, and a blank inside ("5 5")
// refuses the value. Eighteen nines fit in a long long; nineteen exceed its maximum and must be
// refused, not wrapped.
TEST(ContentLength, DecimalDigitsOnly) {
    struct Case {
        const char *value;
        long long length;
    } cases[] = {
        {"5", 5},
        {" 5", 5},
        {"5 \t", 5},
        {"0", 0},
        {"1048576", 1048576},
        {"", -1},
        {"  ", -1},
        {"-1", -1},
        {"+5", -1},
        {"0x10", -1},
        {"5abc", -1},
        {"1e3", -1},
        {"5 5", -1},
        {"5,5", -1},
        {"\v5", -1},
        {"999999999999999999", 999999999999999999LL},
        {"9999999999999999999", -1},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(ParseContentLength(c.value), c.length) << '"' << c.value << '"';
    }
}

// Bodies taken before a refusal stay in the list, so a case can expect a good request followed by
// an error.
struct Outcome {
    std::vector<std::string> bodies;
    std::string why;  // empty unless refused
};

// Feeds bytes in pieces of chunk bytes (0: all at once) and takes every request.
Outcome Feed(const std::string &bytes, size_t chunk) {
    Outcome out;
    RequestReader reader;
    // Empty input leaves the step at 0, but the loop below then never runs, so it cannot spin.
    chunk = chunk == 0 ? bytes.size() : chunk;
    for (size_t at = 0; at < bytes.size() && out.why.empty(); at += chunk) {
        reader.Append(std::string_view(bytes).substr(at, chunk));
        // One piece may complete several requests, so Take is repeated until it reports something
        // other than kDone. Fed all at once, the two pipelined requests both come out of a single
        // Append.
        for (;;) {
            Request req;
            const RequestReader::State state = reader.Take(&req, &out.why);
            if (state != RequestReader::State::kDone) {
                break;
            }
            out.bodies.push_back(req.body);
        }
    }
    return out;
}

// Each header line must bring its own CRLF; the one added here is the empty line that ends the
// block.
std::string Post(const std::string &headers, const std::string &body) {
    return "POST /sec/deviceOnlineUpdate.do?type=2 HTTP/1.1\r\n" + headers + "\r\n" + body;
}

// A header block of exactly n bytes, its empty line included.
std::string HeaderOf(size_t n) {
    // The fixed text is 24 bytes and the ending 4, so n = 16384 gives 16356 letters of padding. n
    // must be at least 28, or the unsigned subtraction wraps.
    const std::string line = "POST / HTTP/1.1\r\nX-Pad: ";
    return line + std::string(n - line.size() - 4, 'p') + "\r\n\r\n";
}

TEST(RequestReader, SplitsRequestsTheSameWayHoweverTheBytesArrive) {
    struct Case {
        const char *what;
        std::string bytes;
        std::vector<std::string> bodies;
        std::string why;
    } cases[] = {
        {"two pipelined requests",
         Post("Content-Length:5\r\n", "hello") + Post("content-length: 2\r\n", "ok"),
         {"hello", "ok"},
         ""},
        {"no Content-Length: no body", Post("Host: x\r\n", ""), {""}, ""},
        {"body still on its way", Post("Content-Length:10\r\n", "short"), {}, ""},
        {"repeated Content-Length with the same value",
         Post("Content-Length: 2\r\nContent-Length:2\r\n", "ok"),
         {"ok"},
         ""},
        {"Content-Length -1", Post("Content-Length: -1\r\n", ""), {}, "bad Content-Length"},
        {"Content-Length 0x10", Post("Content-Length: 0x10\r\n", ""), {}, "bad Content-Length"},
        {"Content-Length 5abc",
         Post("Content-Length: 5abc\r\n", "hello"),
         {},
         "bad Content-Length"},
        {"Content-Length 1e3", Post("Content-Length: 1e3\r\n", ""), {}, "bad Content-Length"},
        {"two different Content-Lengths",
         Post("Content-Length: 5\r\nContent-Length: 6\r\n", "hello!"),
         {},
         "bad Content-Length"},
        {"body over 1 MiB", Post("Content-Length: 1048577\r\n", ""), {}, "bad Content-Length"},
        {"header block of 16 KiB", HeaderOf(16384), {""}, ""},
        {"header block of 16 KiB and one byte", HeaderOf(16385), {}, "request header too long"},
        {"header block of 20 KiB", HeaderOf(20480), {}, "request header too long"},
        {"16 KiB without an empty line", std::string(16384, 'h'), {}, "request header too long"},
        {"a bad request after a good one",
         Post("", "") + Post("Content-Length: x\r\n", ""),
         {""},
         "bad Content-Length"},
    };
    for (const Case &c : cases) {
        // Single bytes split every CRLF, 7 cuts lines at odd places, and 4096 makes a 16384-byte
        // header end exactly on a piece boundary. The expected outcome is the same for each size.
        for (size_t chunk : {size_t{0}, size_t{1}, size_t{7}, size_t{4096}}) {
            SCOPED_TRACE(std::string(c.what) + ", pieces of " + std::to_string(chunk));
            const Outcome out = Feed(c.bytes, chunk);
            EXPECT_EQ(out.bodies, c.bodies);
            EXPECT_EQ(out.why, c.why);
        }
    }
}

// The limit is checked as bytes arrive: an over-long header is refused as
// soon as its 16385th byte is in, without waiting for its end.
TEST(RequestReader, OverlongHeaderIsRefusedBeforeItEnds) {
    RequestReader reader;
    Request req;
    std::string why;
    // At 16383 bytes the reader still waits. One more byte fills the 16384 allowed with no empty
    // line among them, so the block can no longer end within the limit.
    reader.Append(std::string(16383, 'h'));
    EXPECT_EQ(reader.Take(&req, &why), RequestReader::State::kNeedMore);
    reader.Append("h");
    EXPECT_EQ(reader.Take(&req, &why), RequestReader::State::kBad);
    EXPECT_EQ(why, "request header too long");
}

}  // namespace
