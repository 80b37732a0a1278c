// Hostile peers, one row per behaviour: HTTP and FTP download servers, the
// update server, CONNECT and SOCKS5 proxies, each scripted to misbehave in
// one way. Every row must end with its code and record status, within the
// receive waits it is allowed (the test host's wait is cut to kWaitMs, so a
// silent peer costs little), opening no more connections than allowed,
// leaving no descriptor open and writing nothing but the target file in the
// target directory. Rows run as separate tests, so ctest runs them in
// parallel.
#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "download_test_fixture.h"
#include "fixtures.h"
#include "proto_fixture.h"
#include "scripted_ftp.h"
#include "scripted_peer.h"
#include "scripted_proxy.h"
#include "sdb_test_host.h"
#include "tev_ftpc.h"
#include "tev_httpc.h"

namespace fs = std::filesystem;
using sdbtest::ScriptedPeer;
using sdbtest::TestHost;
using Step = fixtures::ScriptedProxy::Step;

namespace {

constexpr uint32_t kWaitMs = 400;
// The whole-exchange limits, cut likewise: one reply header or FTP reply in
// all, and the body's least rate (bytes per window).
constexpr uint32_t kReplyMs = 1000;
constexpr uint32_t kMinRate = 1024;
constexpr uint32_t kRateWindowMs = 1000;
// Beyond the receive waits a row may use up: connects, 20 ms proxy chunks,
// trickled bytes, a loaded machine.
constexpr int64_t kSlackMs = 4000;
// Some rows spell this size out and must change with it: the literal "Content-Length: 6000"
// headers, and the chunk size 1770 in ChunkedReply, which is 6000 in hex.
constexpr size_t kPackageSize = 6000;
// Switches the status check off. The update rows keep this default, since they run no download and
// nothing fills file_.
constexpr OST_INT32 kAnyStatus = -1;

// Built on the first call and then shared, so the bytes the scripted servers send and the bytes
// the test compares the target file with are the same.
const std::string &Pkg() {
    static const std::string pkg = dltest::Package(kPackageSize, 99);
    return pkg;
}

// Selects which server a row starts and so which of Row's script fields are read: http for Http
// and both proxies, ftp for Ftp, proxy and tunnel for the two proxies, server_text for Update.
enum class Peer { Http, Ftp, Update, ConnectProxy, Socks5Proxy };

struct Row {
    const char *name = "";
    Peer peer = Peer::Http;
    // Http and both proxies: the download server, once per connection.
    std::function<void(int fd, int index)> http = {};
    // Ftp: changes to the scripted server's default answers.
    std::function<void(dltest::FtpScript &)> ftp = {};
    // Proxies: the handshake's steps; false closes instead of relaying.
    std::vector<Step> proxy = {};
    bool tunnel = true;
    // Update: the answer text of getServer.
    std::function<std::string()> server_text = {};

    OST_INT32 code = 0;
    OST_INT32 status = kAnyStatus;      // update-file record afterwards
    uint64_t waits = 0;                 // receive waits it may run out
    uint64_t deadlines = 0;             // reply deadlines or rate windows it may use up
    uint64_t connects = 1;              // connections it may open
    std::optional<size_t> file = {};    // target file's size; none: no file
    bool file_is_package = false;       // and its bytes are the package's
    std::optional<uint64_t> free = {};  // free space the host reports
    std::function<bool(const TestHost &)> pause = {};  // pause from when this holds
    bool full_disk = false;                            // the target file is /dev/full
    size_t partial = 0;                                // package bytes already in the target
};

// ---- download server scripts ----

std::string Reply(const std::string &status_line, const std::string &headers,
                  const std::string &body) {
    // Each header line passed in must bring its own CRLF, because only the empty line that ends
    // the header is added here. With no headers the result is the status line, the empty line and
    // the body.
    return "HTTP/1.1 " + status_line + "\r\n" + headers + "\r\n" + body;
}
std::string Ok(const std::string &body) {
    return Reply("200 OK", "Content-Length: " + std::to_string(body.size()) + "\r\n", body);
}

// Waits until the client closes (or 10 s pass).
void UntilClosed(int fd) {
    // Each turn waits at most 100 ms, and bytes the client still sends are read and dropped. A
    // receive result of 0 is an orderly close and -1 an error such as a reset; both count as the
    // client being gone.
    char c;
    for (int i = 0; i < 100; ++i) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) == 1 && recv(fd, &c, 1, 0) <= 0) {
            return;
        }
    }
}

std::function<void(int, int)> Answer(std::string reply) {
    return [reply](int fd, int) {
        ScriptedPeer::ReadHeader(fd);
        ScriptedPeer::Send(fd, reply);
    };
}
std::function<void(int, int)> Silent() {
    return [](int fd, int) {
        ScriptedPeer::ReadHeader(fd);
        UntilClosed(fd);
    };
}
// Sleeps `ms`, or less when the client closes meanwhile (false then), so
// the peer's one thread is soon free for the next connection.
bool SleepUnlessClosed(int fd, int ms) {
    for (int waited = 0; waited < ms; waited += 10) {
        pollfd p{fd, POLLIN, 0};
        char c;
        if (poll(&p, 1, 10) == 1 && recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) == 0) {
            return false;
        }
    }
    return true;
}
// One byte every `ms`, until the client goes away.
bool TrickleTo(int fd, const std::string &text, int ms) {
    for (char c : text) {
        if (send(fd, &c, 1, MSG_NOSIGNAL) != 1 || !SleepUnlessClosed(fd, ms)) {
            return false;
        }
    }
    return true;
}
std::function<void(int, int)> Trickle(std::string reply, int ms) {
    return [reply, ms](int fd, int) {
        ScriptedPeer::ReadHeader(fd);
        TrickleTo(fd, reply, ms);
    };
}

// Each line is short and well formed; it is the sum that is hostile. 5000 lines come to 63890
// bytes, all of them ahead of the Content-Length header.
std::string ManyHeaderLines(int n) {
    std::string lines;
    for (int i = 0; i < n; ++i) {
        lines += "X-Pad: " + std::to_string(i) + "\r\n";
    }
    return lines;
}

// getServer's answer up to the list of servers.
const std::string kServerInfo =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ServerInfo><version>{version}</version>"
    "<resCode>200</resCode>";

// The closing tags mirror the opening ones, so the text stays well formed at any depth and only
// its size and nesting are unusual. A level costs 19 bytes: 250 levels are 4750 bytes of tags,
// 10000 levels are 190000.
std::string Nested(int depth) {
    std::string open, close;
    for (int i = 0; i < depth; ++i) {
        open += "<Server1>";
        close = "</Server1>" + close;
    }
    return kServerInfo + open + close + "</ServerInfo>";
}
// The flat counterpart of Nested: many elements at one level, 4 bytes each. 1000 siblings take
// 4000 bytes and 100000 take 400000, which is why the two counts end with different codes.
std::string Siblings(int n) {
    std::string s = kServerInfo;
    for (int i = 0; i < n; ++i) {
        s += "<a/>";
    }
    return s + "</ServerInfo>";
}

// ---- when the host asks to pause ----

// From the n-th poll on (0: the first).
std::function<bool(const TestHost &)> PauseFromPoll(uint64_t n) {
    // The count only grows, so the answer stays yes once it has turned. PauseFromPoll(6) lets six
    // polls pass and pauses from the seventh, which gives the peer time to get part of its reply
    // out.
    return [n](const TestHost &h) { return h.PauseCalls() > n; };
}
// Once a receive found the peer's end of the stream.
bool AfterAStreamEnded(const TestHost &h) {
    // Stays true after the first end of stream. The rows that use it cut the body at 1000 bytes,
    // so the client stores those bytes, sees the end and is paused before it can resume.
    return h.ReceiveEnds() > 0;
}
// Once the reply was accepted: the next poll is the body's.
bool AfterTheReplyWasAccepted(const TestHost &h) {
    // Looks for an OST_READYOK report, which a fresh download gives. A resumed one reports
    // OST_NEEDRESUME instead, so this condition suits only rows that start without a local file.
    for (const auto &p : h.Progress()) {
        if (p.status == OST_READYOK) {
            return true;
        }
    }
    return false;
}

// ---- the table ----

const std::vector<Row> &Rows() {
    const std::string pkg = Pkg();
    static const std::vector<Row> rows = {
        // HTTP download server
        {.name = "HeaderTrickledOneByteAtATimeThenPaused",
         .peer = Peer::Http,
         .http = Trickle(Reply("200 OK", "Content-Length: 6000\r\n", ""), 100),
         .code = 0x211001,
         .status = OST_PAUSE,
         .pause = PauseFromPoll(6)},
        {.name = "SilentServerAfterAccept",
         .peer = Peer::Http,
         .http = Silent(),
         .code = 0x233000,
         .status = OST_DISCONN,
         .waits = 4,
         .connects = 4},
        {.name = "SilentServerPausedDuringTheWait",
         .peer = Peer::Http,
         .http = Silent(),
         .code = 0x211001,
         .status = OST_PAUSE,
         .waits = 1,
         .pause = PauseFromPoll(2)},
        // A header that drips in never completes within its deadline; each
        // attempt ends there and the next resumes, until none is left.
        {.name = "HeaderDrippedPastItsDeadline",
         .peer = Peer::Http,
         .http = Trickle(Reply("200 OK", "Content-Length: 6000\r\n", ""), 300),
         .code = 0x233000,
         .status = OST_DISCONN,
         .deadlines = 4,
         .connects = 4},
        // A body slower than the least rate is a lost connection: resumed.
        {.name = "BodyBelowTheLeastRateIsResumed",
         .peer = Peer::Http,
         .http =
             [](int fd, int index) {
                 ScriptedPeer::ReadHeader(fd);
                 if (index == 0) {
                     ScriptedPeer::Send(fd, "HTTP/1.1 200 OK\r\nContent-Length: 6000\r\n\r\n");
                     TrickleTo(fd, Pkg(), 300);
                 } else {
                     ScriptedPeer::Send(fd, Ok(Pkg()));
                 }
             },
         .code = 0,
         .status = OST_FINISH,
         .deadlines = 1,
         .connects = 2,
         .file = kPackageSize,
         .file_is_package = true},
        // No room for the rest: the partial file goes too, nothing is left.
        {.name = "PartialFileAndNoRoomForTheRest",
         .peer = Peer::Http,
         .http = Answer(Reply("206 Partial Content", "Content-Length: 5000\r\n", pkg.substr(1000))),
         .code = 0x220102,
         .status = OST_NEEDRESUME,
         .free = 4999,
         .partial = 1000},
        {.name = "ContentLengthNegative",
         .peer = Peer::Http,
         .http = Answer(Reply("200 OK", "Content-Length: -1\r\n", pkg)),
         .code = 0x250259,
         .status = OST_SERVERERR},
        // A 64-bit length is a length; the package's announced size still
        // bounds what is written.
        {.name = "ContentLengthBeyond32Bits",
         .peer = Peer::Http,
         .http = Answer(Reply("200 OK", "Content-Length: 4294967296\r\n", pkg)),
         .code = 0,
         .status = OST_FINISH,
         .file = kPackageSize,
         .file_is_package = true},
        {.name = "ContentLengthBeyond63Bits",
         .peer = Peer::Http,
         .http = Answer(Reply("200 OK", "Content-Length: 9223372036854775808\r\n", pkg)),
         .code = 0x250259,
         .status = OST_SERVERERR},
        {.name = "ContentLengthAboveTheBodyThenClose",
         .peer = Peer::Http,
         .http = Answer(Reply("200 OK", "Content-Length: 6000\r\n", pkg.substr(0, 1000))),
         .code = 0x233000,
         .status = OST_DISCONN,
         .connects = 4,
         .file = 1000},
        {.name = "BodyCutThenPausedBeforeTheResume",
         .peer = Peer::Http,
         .http = Answer(Reply("200 OK", "Content-Length: 6000\r\n", pkg.substr(0, 1000))),
         .code = 0x211001,
         .status = OST_PAUSE,
         .file = 1000,
         .pause = AfterAStreamEnded},
        {.name = "PausedInTheBody",
         .peer = Peer::Http,
         .http = Answer(Ok(pkg)),
         .code = 0x211001,
         .status = OST_PAUSE,
         .pause = AfterTheReplyWasAccepted},
        {.name = "ContentLengthDuplicated",
         .peer = Peer::Http,
         .http = Answer(Reply("200 OK", "Content-Length: 10\r\nContent-Length: 6000\r\n", pkg)),
         .code = 0x250259,
         .status = OST_SERVERERR},
        {.name = "BodyLongerThanItsContentLength",
         .peer = Peer::Http,
         .http = Answer(Ok(pkg) + std::string(5000, 'x')),
         .code = 0,
         .status = OST_FINISH,
         .file = kPackageSize,
         .file_is_package = true},
        {.name = "ContentLengthFarAboveTheAnnouncedSize",
         .peer = Peer::Http,
         .http = Answer(
             Reply("200 OK", "Content-Length: 2147483647\r\n", pkg + std::string(100000, 'x'))),
         .code = 0,
         .status = OST_FINISH,
         .file = kPackageSize,
         .file_is_package = true},
        {.name = "ContentLengthAboveTheFreeSpace",
         .peer = Peer::Http,
         .http = Answer(Ok(pkg)),
         .code = 0x220102,
         .status = OST_NEEDUPDATE,
         .free = kPackageSize - 1},
        {.name = "FirstBlockCannotBeWritten",
         .peer = Peer::Http,
         .http = Answer(Ok(pkg)),
         .code = 0x220102,
         .status = OST_READYOK,
         .full_disk = true},
        {.name = "Redirect301IsNotFollowed",
         .peer = Peer::Http,
         .http = Answer(Reply("301 Moved Permanently",
                              "Location: http://127.0.0.2/pkg.zip\r\nContent-Length: 0\r\n", "")),
         .code = 0x25012D,
         .status = OST_SERVERERR},
        {.name = "Redirect302IsNotFollowed",
         .peer = Peer::Http,
         .http =
             Answer(Reply("302 Found", "Location: /elsewhere.zip\r\nContent-Length: 0\r\n", "")),
         .code = 0x25012E,
         .status = OST_SERVERERR},
        {.name = "ChunkedReply",
         .peer = Peer::Http,
         .http = Answer(
             Reply("200 OK", "Transfer-Encoding: chunked\r\n", "1770\r\n" + pkg + "\r\n0\r\n\r\n")),
         .code = 0x250259,
         .status = OST_SERVERERR},
        {.name = "ThousandsOfHeaderLines",
         .peer = Peer::Http,
         .http = Answer(Reply("200 OK", ManyHeaderLines(5000) + "Content-Length: 6000\r\n", pkg)),
         .code = 0x25025A,
         .status = OST_DISCONN,
         .connects = 4},

        // FTP server
        {.name = "FtpEndlessMultiLineReply",
         .peer = Peer::Ftp,
         .ftp =
             [](dltest::FtpScript &s) {
                 s.greeter = [](int fd) {
                     // Until the client gives up and the sends fail.
                     static const char kLine[] = "220-still greeting\r\n";
                     while (send(fd, kLine, sizeof(kLine) - 1, MSG_NOSIGNAL) > 0) {
                     }
                     return false;
                 };
             },
         .code = 0x134000,
         .status = OST_NEEDUPDATE},
        // Continuation lines that drip in: the reply as a whole has a deadline.
        {.name = "FtpGreetingContinuationsDripped",
         .peer = Peer::Ftp,
         .ftp =
             [](dltest::FtpScript &s) {
                 s.greeter = [](int fd) {
                     static const char kLine[] = "220-still here\r\n";
                     while (send(fd, kLine, sizeof(kLine) - 1, MSG_NOSIGNAL) > 0) {
                         std::this_thread::sleep_for(std::chrono::milliseconds(300));
                     }
                     return false;
                 };
             },
         .code = 0x133000,
         .status = OST_NEEDUPDATE,
         .deadlines = 1},
        {.name = "FtpPartialFileAndNoRoomForTheRest",
         .peer = Peer::Ftp,
         .ftp = [](dltest::FtpScript &) {},
         .code = 0x120102,
         .status = OST_NEEDRESUME,
         .free = 4999,
         .partial = 1000},
        {.name = "FtpReplyLineOf6000Bytes",
         .peer = Peer::Ftp,
         .ftp = [](dltest::FtpScript &s) { s.greeting = "220 " + std::string(6000, 'x') + "\r\n"; },
         .code = 0x134000,
         .status = OST_NEEDUPDATE},
        {.name = "FtpGreetingTrickledThenPaused",
         .peer = Peer::Ftp,
         .ftp =
             [](dltest::FtpScript &s) {
                 s.greeter = [](int fd) { return TrickleTo(fd, "220 slowly\r\n", 100); };
             },
         .code = 0x111001,
         .status = OST_PAUSE,
         .pause = PauseFromPoll(4)},
        {.name = "FtpDataCutThenPausedBeforeTheResume",
         .peer = Peer::Ftp,
         .ftp = [](dltest::FtpScript &s) { s.data_limit = 1000; },
         .code = 0x111001,
         .status = OST_PAUSE,
         .connects = 2,
         .file = 1000,
         .pause = AfterAStreamEnded},
        {.name = "FtpPausedInTheBody",
         .peer = Peer::Ftp,
         .ftp = [](dltest::FtpScript &) {},
         .code = 0x111001,
         .status = OST_PAUSE,
         .connects = 2,
         .pause = AfterTheReplyWasAccepted},
        {.name = "FtpSilentServer",
         .peer = Peer::Ftp,
         .ftp =
             [](dltest::FtpScript &s) {
                 s.greeter = [](int fd) {
                     UntilClosed(fd);
                     return false;
                 };
             },
         .code = 0x133000,
         .status = OST_NEEDUPDATE,
         .waits = 1},
        {.name = "FtpPasvNamingAnotherHost",
         .peer = Peer::Ftp,
         .ftp = [](dltest::FtpScript &) {},
         .code = 0,
         .status = OST_FINISH,
         .connects = 2,
         .file = kPackageSize,
         .file_is_package = true},
        // The greeting must not land in the package.
        {.name = "FtpPasvNamingTheControlPort",
         .peer = Peer::Ftp,
         .ftp = [](dltest::FtpScript &s) { s.pasv_names_control = true; },
         .code = 0x111003,
         .status = OST_NEEDUPDATE},
        {.name = "FtpDataConnectionStartingWithAReplyLine",
         .peer = Peer::Ftp,
         .ftp = [](dltest::FtpScript &s) { s.data_prefix = "220 ready\r\n"; },
         .code = 0x111003,
         .status = OST_READYOK,
         .connects = 2},
        {.name = "FtpPasvPortZero",
         .peer = Peer::Ftp,
         .ftp =
             [](dltest::FtpScript &s) {
                 s.pasv_format = "227 Entering Passive Mode (127,0,0,1,0,0)\r\n";
             },
         .code = 0x141000,
         .status = OST_TIMEOUT},
        {.name = "FtpPasvByteAbove255",
         .peer = Peer::Ftp,
         .ftp =
             [](dltest::FtpScript &s) {
                 s.pasv_format = "227 Entering Passive Mode (127,0,0,1,256,1)\r\n";
             },
         .code = 0x111003,
         .status = OST_NEEDUPDATE},
        {.name = "FtpSizeHuge",
         .peer = Peer::Ftp,
         .ftp = [](dltest::FtpScript &s) { s.size_reply = "213 99999999999\r\n"; },
         .code = 0x111002,
         .status = OST_NEEDUPDATE},
        {.name = "FtpSizeFarAboveTheAnnouncedSize",
         .peer = Peer::Ftp,
         .ftp = [](dltest::FtpScript &s) { s.size_reply = "213 4294967295\r\n"; },
         .code = 0,
         .status = OST_FINISH,
         .connects = 2,
         .file = kPackageSize,
         .file_is_package = true},
        {.name = "FtpSizeNegative",
         .peer = Peer::Ftp,
         .ftp = [](dltest::FtpScript &s) { s.size_reply = "213 -5\r\n"; },
         .code = 0x111002,
         .status = OST_NEEDUPDATE},
        {.name = "FtpSizeZero",
         .peer = Peer::Ftp,
         .ftp = [](dltest::FtpScript &s) { s.size_reply = "213 0\r\n"; },
         .code = 0,
         .status = OST_FINISH,
         .connects = 2},
        {.name = "FtpSizeAboveTheFreeSpace",
         .peer = Peer::Ftp,
         .ftp = [](dltest::FtpScript &) {},
         .code = 0x120102,
         .status = OST_NEEDUPDATE,
         .free = kPackageSize - 1},
        {.name = "FtpFirstBlockCannotBeWritten",
         .peer = Peer::Ftp,
         .ftp = [](dltest::FtpScript &) {},
         .code = 0x120102,
         .status = OST_READYOK,
         .connects = 2,
         .full_disk = true},

        // CONNECT proxy in front of a well-behaved download server
        {.name = "ConnectReplyShort",
         .peer = Peer::ConnectProxy,
         .http = Answer(Ok(pkg)),
         .proxy = {Step{0, true, {"HTTP/1.1 200"}}},
         .tunnel = false,
         .code = 0x231801,
         .status = OST_TIMEOUT},
        {.name = "ConnectReplyOversized",
         .peer = Peer::ConnectProxy,
         .http = Answer(Ok(pkg)),
         .proxy = {Step{0, true, {"HTTP/1.1 200 OK\r\nX-Pad: " + std::string(3000, 'p')}}},
         .tunnel = false,
         .code = 0x231802,
         .status = OST_TIMEOUT},
        {.name = "ConnectReplyWithBareLineFeeds",
         .peer = Peer::ConnectProxy,
         .http = Answer(Ok(pkg)),
         .proxy = {Step{0, true, {"HTTP/1.1 200 OK\n\n"}}},
         .code = 0x231802,
         .status = OST_TIMEOUT},
        {.name = "ConnectProxySilent",
         .peer = Peer::ConnectProxy,
         .http = Silent(),
         .proxy = {Step{0, true, {""}}},
         .code = 0x231801,
         .status = OST_TIMEOUT,
         .waits = 1},
        {.name = "ConnectReplySplitByteByByte",
         .peer = Peer::ConnectProxy,
         .http = Answer(Ok(pkg)),
         .proxy = {Step{0, true, {}}},
         .code = 0,
         .status = OST_FINISH,
         .file = kPackageSize,
         .file_is_package = true},

        // SOCKS5 proxy in front of a well-behaved download server
        {.name = "Socks5ReplyShort",
         .peer = Peer::Socks5Proxy,
         .http = Answer(Ok(pkg)),
         .proxy = {Step{4, false, {std::string("\x05", 1)}}},
         .tunnel = false,
         .code = 0x231801,
         .status = OST_TIMEOUT},
        {.name = "Socks5ReplyOversized",
         .peer = Peer::Socks5Proxy,
         .http = Answer(Ok(pkg)),
         .proxy = {Step{4, false, {std::string("\x05\x00", 2) + std::string(64, '\xff')}},
                   Step{10, false, {std::string("\x05\x00\x00\x01\x7f\x00\x00\x01\x00\x50", 10)}}},
         .code = 0x231802,
         .status = OST_TIMEOUT},
        {.name = "Socks5ReplySplitByteByByte",
         .peer = Peer::Socks5Proxy,
         .http = Answer(Ok(pkg)),
         .proxy = {Step{4, false, {}}, Step{10, false, {}}},
         .code = 0,
         .status = OST_FINISH,
         .file = kPackageSize,
         .file_is_package = true},

        // update server
        {.name = "XmlAnswerNested10000Deep",
         .peer = Peer::Update,
         .server_text = [] { return Nested(10000); },
         .code = 0x7025B},
        {.name = "XmlAnswerWith100000Siblings",
         .peer = Peer::Update,
         .server_text = [] { return Siblings(100000); },
         .code = 0x7025B},
        // As much as the message buffer holds: the XML reader itself meets it
        // and finds no server in it.
        {.name = "XmlAnswerNestedAsDeepAsTheBufferHolds",
         .peer = Peer::Update,
         .server_text = [] { return Nested(250); },
         .code = 0},
        {.name = "XmlAnswerWithAsManySiblingsAsTheBufferHolds",
         .peer = Peer::Update,
         .server_text = [] { return Siblings(1000); },
         .code = 0},
    };
    return rows;
}

// A reply split into one segment per byte.
std::vector<std::string> Bytes(const std::string &text) {
    // Each element is built from a count and a character, not from a C string, so zero bytes
    // survive. The SOCKS5 replies contain them, and each must still go out as a segment of one
    // byte.
    std::vector<std::string> out;
    for (char c : text) {
        out.emplace_back(1, c);
    }
    return out;
}

// Escapes just the quote and the backslash, so the text must not contain control characters such
// as line breaks. The XML declaration is what needs it: version="1.0" becomes version=\"1.0\"
// inside the JSON string.
std::string JsonString(const std::string &text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    return out + "\"";
}

// Every path below dir, relative to it.
std::vector<std::string> Tree(const fs::path &dir) {
    // Directories are listed as well as files. The iteration order is unspecified, so the list is
    // sorted; "target" then comes before "target/pkg.zip", the order in which the test builds its
    // expected list.
    std::vector<std::string> out;
    for (const auto &e : fs::recursive_directory_iterator(dir)) {
        out.push_back(fs::relative(e.path(), dir).string());
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Runs one row per test. The body prepares host and target directory, then RunDownloadPeers or
// RunUpdate starts the servers, makes the client call and returns its code. local_ and file_ are
// members because the body inspects them after the call.
class HostilePeerTest : public dltest::HostDirTest, public ::testing::WithParamInterface<Row> {
  protected:
    OST_INT32 Download(const Row &row, uint16_t port, OST_PROXY_S *proxy) {
        // param_ holds plain pointers into these strings, so they have to outlive the call, and
        // data() may only be taken once they are assigned, since an assignment can move the
        // buffer.
        server_ = "127.0.0.1";
        remote_ = "sdb/pkg.zip";
        user_ = "u";
        pass_ = "p";
        std::snprintf(local_, sizeof(local_), "%s", (dir_ / "target" / "pkg.zip").c_str());
        param_ = {};
        param_.pstProxy = proxy;
        param_.pszServerAddr = server_.data();
        param_.usServerPort = port;
        // Both proxy rows count as HTTP here: the proxy only changes the way to the download
        // server, not the protocol spoken with it.
        param_.ucDTPType = row.peer == Peer::Ftp ? 1 : 2;
        param_.pszUserName = user_.data();
        param_.pszUserPass = pass_.data();
        // The announced size stays at 6000 whatever the peer claims. The rows with a far larger
        // Content-Length or SIZE answer are measured against it and must end with exactly 6000
        // bytes.
        param_.ulRemoteFileSize = kPackageSize;
        param_.pszRemoteFilePath = remote_.data();
        param_.pszLocalFileName = local_;
        return row.peer == Peer::Ftp ? RUV_FTPClientDownFile(5, &param_, &file_)
                                     : RUV_HTTPClientDownFile(5, &param_, &file_);
    }

    // The servers are locals, so they are torn down before the caller counts descriptors again.
    // The returned code is already computed by then.
    OST_INT32 RunDownloadPeers(const Row &row) {
        if (row.peer == Peer::Ftp) {
            dltest::FtpScript script;
            script.package = Pkg();
            // The script is changed before the server is built from it. Calling an empty
            // std::function throws, so each FTP row must set ftp, with an empty lambda if it keeps
            // the default answers.
            row.ftp(script);
            dltest::ScriptedFtp server(script);
            return Download(row, server.port(), nullptr);
        }
        // Started before the proxy, which needs this port to know where to relay to.
        ScriptedPeer http(row.http);
        if (row.peer == Peer::Http) {
            return Download(row, http.port(), nullptr);
        }
        // A copy, because the row is const and empty replies are filled in below.
        std::vector<Step> steps = row.proxy;
        // An empty reply means the well-formed one, one byte per segment.
        for (size_t i = 0; i < steps.size(); ++i) {
            if (!steps[i].reply.empty()) {
                continue;
            }
            if (row.peer == Peer::ConnectProxy) {
                // 39 bytes, so 39 segments. At 20 ms each that is about 0.8 s, which kSlackMs has
                // to cover because the row allows no receive wait to run out.
                steps[i].reply = Bytes("HTTP/1.0 200 Connection established\r\n\r\n");
            } else {
                // The first step answers the client's greeting and the second its connect request.
                // The lengths are given explicitly because the replies contain zero bytes, at
                // which a plain C string would end.
                steps[i].reply = Bytes(i == 0 ? std::string("\x05\x00", 2)
                                              : std::string("\x05\x00\x00\x01\x7f\x00\x00\x01"
                                                            "\x00\x50",
                                                            10));
            }
        }
        fixtures::ScriptedProxy proxy(http.port(), steps, row.tunnel);
        // EXPECT and not ASSERT: an ASSERT macro returns without a value and does not compile in a
        // function that returns a code.
        EXPECT_TRUE(proxy.ok());
        OST_PROXY_S record{};
        record.type = row.peer == Peer::ConnectProxy ? 1 : 2;
        record.stProxyAddr.usPort = proxy.port();
        std::strcpy(reinterpret_cast<char *>(record.stProxyAddr.szIpAdress), "127.0.0.1");
        // Port 1 is a decoy: the scripted server listens on http.port(), which only the proxy is
        // told. A client that ignored the proxy could therefore not fetch the package and pass.
        return Download(row, 1, &record);
    }

    // Only the getServer exchange is replaced, so the start-up before it has to succeed normally.
    // The code of MarvokGetURLServers is kept while the handle is cleaned up, which must happen
    // before the test compares descriptor counts.
    OST_INT32 RunUpdate(const Row &row) {
        sdbproto::RegisterWithKeys();
        const std::string scenario = R"({"faults": [{"exchange": "getServer", "text": )" +
                                     JsonString(row.server_text()) + "}]}";
        fixtures::RefServer server(scenario);
        EXPECT_TRUE(server.ok()) << server.error();
        OST_SERVER_PARAM_S sp = sdbproto::ServerParam("127.0.0.1", server.port());
        OST_PRODUCT_PARAM_S pp = sdbproto::ProductParam();
        OST_HANDLE h = 0;
        EXPECT_EQ(MarvokStartupInit(&sp, nullptr, &pp, 5, &h), 0) << TestHost::Get().AllText();
        OST_URL_QUERY_S urls{};
        std::string item = "IPS";
        const OST_INT32 rc = MarvokGetURLServers(h, item.data(), &urls);
        MarvokCleanup(&h);
        return rc;
    }

    std::string server_, remote_, user_, pass_;
    char local_[256] = {};
    OST_CMD_DOWN_PARAM_S param_{};
    OST_UPDATE_FILE_S file_{};
};

TEST_P(HostilePeerTest, EndsWithItsCodeWithinItsWaits) {
    const Row &row = GetParam();
    TestHost &host = TestHost::Get();
    host.SetReceiveWaitMs(kWaitMs);
    host.SetFreeSpace(row.free);
    host.SetPauseWhen(row.pause);
    MarvokSetDownloadLimits(kReplyMs, kMinRate, kRateWindowMs);
    const fs::path target = dir_ / "target";
    fs::create_directory(target);
    if (row.partial != 0) {
        dltest::WriteFile(target / "pkg.zip", Pkg().substr(0, row.partial));
    }
    if (row.full_disk) {
        if (access("/dev/full", W_OK) != 0) {
            GTEST_SKIP() << "no /dev/full";
        }
        fs::create_symlink("/dev/full", target / "pkg.zip");
    }
    const int fds = fixtures::OpenDescriptorCount();

    const auto start = std::chrono::steady_clock::now();
    const OST_INT32 rc = row.peer == Peer::Update ? RunUpdate(row) : RunDownloadPeers(row);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();

    EXPECT_EQ(rc, row.code) << std::hex << rc << "\n" << host.AllText();
    if (row.status != kAnyStatus) {
        EXPECT_EQ(file_.ulUpdateStatus, static_cast<OST_UINT32>(row.status));
    }
    EXPECT_LE(host.ReceiveTimeouts(), row.waits);
    EXPECT_LE(host.Connects(), row.connects);
    EXPECT_LE(ms, static_cast<int64_t>(row.waits * kWaitMs + row.deadlines * kReplyMs) + kSlackMs);
    EXPECT_EQ(fixtures::OpenDescriptorCount(), fds);

    // Nothing but the target file, and only where the row expects one.
    std::vector<std::string> expected = {"target"};
    if (row.file) {
        expected.push_back("target/pkg.zip");
    }
    EXPECT_EQ(Tree(dir_), expected);
    if (row.file) {
        const std::string got = dltest::ReadFile(target / "pkg.zip");
        EXPECT_EQ(got.size(), *row.file);
        if (row.file_is_package) {
            EXPECT_EQ(got, Pkg());
        }
    }
    if (row.peer != Peer::Update) {
        EXPECT_STREQ(local_, (target / "pkg.zip").c_str());
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, HostilePeerTest, ::testing::ValuesIn(Rows()),
                         [](const ::testing::TestParamInfo<Row> &info) {
                             // gtest accepts only letters, digits and underscores in these names
                             // and needs them to be unique, so that limits what a row may be
                             // called.
                             return std::string(info.param.name);
                         });

}  // namespace
