#include "server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace refserver {
namespace {

using Json = nlohmann::ordered_json;

constexpr char kResource[] = "deviceOnlineUpdate.do";
constexpr char kMask[] = "********";

using Fields = std::vector<std::pair<std::string, std::string>>;

std::string Lower(std::string s) {
    for (char &c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Decides which values the log masks. Case is ignored, and pass or pwd may stand anywhere in the
// name, so userPassword counts, while securityCode has to match as a whole.
bool IsSecret(const std::string &key) {
    std::string k = Lower(key);
    return k == "securitycode" || k.find("pass") != std::string::npos ||
           k.find("pwd") != std::string::npos;
}

// Splits at each & and at the first = of an item, without percent-decoding: a=1&b&c=x=y gives (a,
// 1), (b, empty) and (c, x=y). Even an empty text yields one field with an empty name, so in
// Exchange an empty Fields can only mean that no text was decrypted.
Fields SplitForm(std::string_view text) {
    Fields fields;
    size_t pos = 0;
    // The <= lets a trailing & produce its last, empty item, for which pos equals the size.
    while (pos <= text.size()) {
        size_t amp = text.find('&', pos);
        std::string_view item = text.substr(pos, amp == std::string_view::npos ? amp : amp - pos);
        size_t eq = item.find('=');
        if (eq == std::string_view::npos) {
            fields.emplace_back(std::string(item), std::string());
        } else {
            fields.emplace_back(std::string(item.substr(0, eq)), std::string(item.substr(eq + 1)));
        }
        if (amp == std::string_view::npos)
            break;
        pos = amp + 1;
    }
    return fields;
}

// The first of several equal names wins. LogRequest keeps the first one too, so the log shows the
// field that was used. The result points into fields and must not outlive it.
const std::string *Find(const Fields &fields, const std::string &key) {
    for (const auto &f : fields) {
        if (f.first == key)
            return &f.second;
    }
    return nullptr;
}

std::string Value(const Fields &fields, const std::string &key) {
    const std::string *v = Find(fields, key);
    return v ? *v : std::string();
}

// An index past the end gives an empty text, as happens when devEsn is the last field of a
// request.
std::string MaskedForm(const Fields &fields, size_t first) {
    std::string out;
    for (size_t i = first; i < fields.size(); ++i) {
        if (i > first)
            out += '&';
        const auto &[k, v] = fields[i];
        out += k + "=" + (IsSecret(k) && !v.empty() ? kMask : v);
    }
    return out;
}

// Parses "POST /sec/<resource>[;jsessionid=<id>]?type=<n> HTTP/1.1".
bool ParseRequestLine(Request *req) {
    // The target lies between the first and the last space, so a line with fewer than two spaces
    // is refused and a space inside the target stays part of it. From "POST
    // /sec/deviceOnlineUpdate.do;jsessionid=AB?type=3 HTTP/1.1" the steps below get type 3,
    // session AB and resource deviceOnlineUpdate.do.
    size_t sp1 = req->line.find(' ');
    size_t sp2 = req->line.rfind(' ');
    if (sp1 == std::string::npos || sp2 == sp1)
        return false;
    req->method = req->line.substr(0, sp1);
    req->target = req->line.substr(sp1 + 1, sp2 - sp1 - 1);
    std::string path = req->target;
    if (size_t q = path.find('?'); q != std::string::npos) {
        for (const auto &[k, v] : SplitForm(std::string_view(path).substr(q + 1))) {
            // Only a single digit counts. With type=12 the type stays at its initial -1, which
            // Decrypt refuses.
            if (k == "type" && v.size() == 1 && v[0] >= '0' && v[0] <= '9')
                req->type = v[0] - '0';
        }
        path.resize(q);
    }
    // The query is already cut off, so a semicolon inside it cannot be taken for the start of the
    // session parameter.
    if (size_t semi = path.find(';'); semi != std::string::npos) {
        std::string param = path.substr(semi + 1);
        if (param.rfind("jsessionid=", 0) == 0)
            req->line_session = param.substr(11);
        path.resize(semi);
    }
    if (path.rfind("/sec/", 0) != 0)
        return false;
    req->resource = path.substr(5);
    return true;
}

std::string StatusText(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 411:
            return "Length Required";
        case 413:
            return "Payload Too Large";
        case 500:
            return "Internal Server Error";
        case 503:
            return "Service Unavailable";
        default:
            // A fault may ask for any status number, and the status line needs some reason text
            // for it.
            return "Status";
    }
}

std::string Element(const std::string &name, const std::string &value) {
    return "<" + name + ">" + value + "</" + name + ">";
}

// An override that is set but empty still wins: the element is then sent empty instead of echoing
// the request.
std::string Pick(const std::optional<std::string> &over, const std::string &echo) {
    return over ? *over : echo;
}

}  // namespace

// One connection's reading and writing, with the stop pipe polled alongside,
// so that a stop request ends any wait.
class Conn {
  public:
    Conn(int fd, int stop_fd, int timeout_ms)
        : fd_(fd), stop_fd_(stop_fd), timeout_ms_(timeout_ms) {}

    enum class Read { kOk, kEof, kBad, kStop };

    // Tries the buffer before the socket, because one received chunk can hold more than one
    // request. kEof means the client left between requests; kBad comes with a reason in *why.
    Read ReadRequest(Request *req, std::string *why) {
        for (;;) {
            switch (reader_.Take(req, why)) {
                case RequestReader::State::kDone:
                    return Read::kOk;
                case RequestReader::State::kBad:
                    return Read::kBad;
                case RequestReader::State::kNeedMore:
                    break;
            }
            // Tells two ends of input apart: with an empty buffer the client has simply finished,
            // with part of a request in it the same end is an error.
            const bool started = !reader_.Empty();
            Read r = Fill();
            if (r == Read::kStop || (r == Read::kEof && !started)) {
                return r;
            }
            if (r == Read::kEof) {
                *why = "connection closed inside a request";
                return Read::kBad;
            }
        }
    }

    // send may take only part of the data, so the rest is offered again until nothing is left.
    // MSG_NOSIGNAL turns a vanished peer into a false result; without it SIGPIPE would by default
    // end the whole process.
    bool Send(std::string_view data) {
        while (!data.empty()) {
            ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            data.remove_prefix(static_cast<size_t>(n));
        }
        return true;
    }

    // Sleeps unless a stop request comes first.
    bool Sleep(int ms) {
        pollfd p{stop_fd_, POLLIN, 0};
        // poll returns 0 only when the full time has passed, so false tells the caller to give up
        // the connection.
        return ::poll(&p, 1, ms) == 0;
    }

  private:
    // Waits for one chunk and appends it to the reader. kOk does not promise new bytes: an
    // interrupted call returns it too, and ReadRequest simply goes round again. The timeout covers
    // each wait, not a whole request, so a client that keeps sending small pieces is not cut off
    // by it.
    Read Fill() {
        pollfd p[2] = {{fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
        int r = ::poll(p, 2, timeout_ms_);
        if (r < 0 && errno == EINTR)
            return Read::kOk;
        if (r <= 0)
            return Read::kEof;  // idle too long: treat as the client gone
        // Looked at before the connection, so a stop wins even while the client keeps sending.
        if (p[1].revents != 0)
            return Read::kStop;
        char chunk[4096];
        ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR)
            return Read::kOk;
        if (n <= 0)
            return Read::kEof;
        reader_.Append(std::string_view(chunk, static_cast<size_t>(n)));
        return Read::kOk;
    }

    int fd_, stop_fd_, timeout_ms_;
    // Lives as long as the connection, so bytes received beyond one request are kept for the next.
    RequestReader reader_;
};

// Works out the answer to one decrypted request.
class Exchange {
  public:
    // One object handles one request: the key, flags and overrides below start out empty, and Run
    // does not reset them.
    Exchange(Server *server, int conn_no) : server_(server), conn_no_(conn_no) {}

    // Returns false when the connection is to be closed after this exchange.
    bool Run(Conn *conn, const Request &req, Json *log, int exchange_no);

  private:
    struct Answer {
        int channel = -1;
        std::string text;
    };

    void LogRequest(const Request &req, const Fields &fields, Json *log) const;
    Answer Plan(const Fields &fields, Json *log);
    bool Decrypt(const Request &req, Bytes *text, Json *log);
    void Compose(const Fields &fields, Answer *answer, Json *log);
    void SecurityAnswer(Answer *a, const std::string &text) {
        a->channel = server_->config_.scenario.security_channel;
        a->text = text;
    }
    std::string UpdateDocument(const Fields &fields, const std::string &version) const;
    std::string ServerDocument(const Fields &fields, const std::string &version) const;
    std::optional<Bytes> Seal(int channel, const std::string &text, Json *log);

    Server *server_;
    int conn_no_;
    std::string version_;
    // Empty stands for no override, so a fault cannot blank the result code through it.
    std::string res_code_override_;
    // Borrowed from the scenario's fault list and null when no fault matched, so each use has to
    // test it first.
    Fault *fault_ = nullptr;
    uint8_t session_key_[16] = {};
    bool have_session_key_ = false;
    bool unknown_session_ = false;
    std::string issued_session_;  // by this getSecurityCode answer
    std::string echoed_code_;     // the client's security code as sent

    // Fills the placeholders of a scripted answer text.
    std::string Substitute(std::string text) const {
        std::string lower = echoed_code_;
        for (char &c : lower)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // The closing brace is part of each name, so {securityCode} does not match the start of
        // {securityCodeLower}. Unless this exchange issued a session, the last three values are
        // empty and their placeholders just vanish.
        const std::pair<const char *, std::string> values[] = {{"{version}", version_},
                                                               {"{jsessionid}", issued_session_},
                                                               {"{securityCode}", echoed_code_},
                                                               {"{securityCodeLower}", lower}};
        for (const auto &[name, value] : values) {
            for (size_t pos; (pos = text.find(name)) != std::string::npos;) {
                text.replace(pos, std::strlen(name), value);
            }
        }
        return text;
    }
};

// Opens the body with the key its type calls for: RSA key 2 for type 2, the session key for type
// 3. On false the reason is in the log; Run then leaves the fields empty, which Plan turns into an
// exception notice.
bool Exchange::Decrypt(const Request &req, Bytes *text, Json *log) {
    const Config &cfg = server_->config_;
    {
        // The key is copied under the lock because another connection may erase the session at any
        // moment. It is looked up for type 2 as well, so an answer that a fault moves to an AES
        // channel can still be sealed.
        std::lock_guard<std::mutex> lock(server_->mutex_);
        auto it = server_->sessions_.find(req.line_session);
        if (it != server_->sessions_.end()) {
            std::memcpy(session_key_, it->second.key, 16);
            have_session_key_ = true;
        }
    }
    if (req.type == 2) {
        auto plain = cfg.key2->PrivateDecrypt(req.body);
        if (!plain) {
            (*log)["error"] = "security-channel entity does not decrypt with key 2";
            return false;
        }
        *text = std::move(*plain);
        return true;
    }
    if (req.type == 3) {
        if (!have_session_key_) {
            // Makes Plan answer 401 rather than 400, which tells a missing session from a body
            // that does not open.
            unknown_session_ = true;
            (*log)["error"] = "no session " + req.line_session;
            return false;
        }
        switch (AesCrcOpen(session_key_, req.body, text)) {
            case FrameError::kNone:
                return true;
            case FrameError::kShort:
                (*log)["error"] = "business entity shorter than 5 bytes";
                break;
            case FrameError::kCrc:
                (*log)["error"] = "business entity CRC-32 mismatch";
                break;
            case FrameError::kDecrypt:
                (*log)["error"] = "business entity does not decrypt";
                break;
        }
        return false;
    }
    (*log)["error"] = "request channel type is neither 2 nor 3";
    return false;
}

// Builds the XML answer to downloadSdb and updateSdb. Device fields the scenario leaves unset
// repeat the request, and one that the request lacks as well becomes an empty element.
std::string Exchange::UpdateDocument(const Fields &f, const std::string &version) const {
    const UpdateDoc &u = server_->config_.scenario.update;
    std::string doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<updateInfo>";
    doc += Element("version", version);
    doc += Element("resCode", res_code_override_.empty() ? u.res_code : res_code_override_);
    doc += Element("sdbActIndex", u.sdb_act_index);
    doc += "<devInfo>" + Element("prdName", Pick(u.dev.prd_name, Value(f, "prdName"))) +
           Element("prdVer", Pick(u.dev.prd_ver, Value(f, "prdVer"))) +
           Element("sdbName", Pick(u.dev.sdb_name, Value(f, "sdbName"))) +
           Element("sdbVer", Pick(u.dev.sdb_ver, Value(f, "sdbVer"))) +
           Element("devEsn", Pick(u.dev.dev_esn, Value(f, "devEsn"))) + "</devInfo>";
    doc += "<sdbInfo>";
    for (const Channel &c : u.channels) {
        doc += "<channel>" + Element("url", c.url) + Element("protocol", c.protocol) +
               Element("port", c.port) + Element("userName", c.user_name) +
               Element("password", c.password) + Element("pathIndex", c.path_index);
        // Each package gets a container element of its own, even next to one of the same name: two
        // packages in majorPackage give two majorPackage elements.
        for (const Package &p : c.packages) {
            doc += "<" + p.container + "><package";
            if (p.version)
                doc += " version=\"" + *p.version + "\"";
            doc += ">" + Element("path", p.path) + Element("size", p.size) +
                   Element("sign", p.sign) + "</package></" + p.container + ">";
        }
        doc += "</channel>";
    }
    doc += "</sdbInfo></updateInfo>\n";
    return doc;
}

// Follows the pattern of UpdateDocument, but devInfo has no sdbName or sdbVer here, so scenario
// values for those two do not show in this answer.
std::string Exchange::ServerDocument(const Fields &f, const std::string &version) const {
    const ServerDoc &s = server_->config_.scenario.servers;
    std::string doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ServerInfo>";
    doc += Element("version", version);
    doc += Element("resCode", res_code_override_.empty() ? s.res_code : res_code_override_);
    doc += "<devInfo>" + Element("prdName", Pick(s.dev.prd_name, Value(f, "prdName"))) +
           Element("prdVer", Pick(s.dev.prd_ver, Value(f, "prdVer"))) +
           Element("devEsn", Pick(s.dev.dev_esn, Value(f, "devEsn"))) + "</devInfo>";
    for (const ServerEntry &e : s.servers) {
        doc += "<" + e.element + ">" + Element("address", e.address) + Element("port", e.port) +
               "</" + e.element + ">";
    }
    doc += "</ServerInfo>\n";
    return doc;
}

// Chooses channel and text by reqType: session messages use the security channel, known business
// messages the business channel, and unknown ones get a 400 on the security channel. The fixed 400
// answers bypass res, so a fault's resCode does not change them.
void Exchange::Compose(const Fields &f, Answer *a, Json *log) {
    const Scenario &sc = server_->config_.scenario;
    std::string req_type = Value(f, "reqType");
    auto res = [&](const std::string &dflt) {
        return res_code_override_.empty() ? dflt : res_code_override_;
    };
    std::string head = "version=" + version_ + "&resCode=";

    if (req_type == "getSecurityCode") {
        std::string code = Value(f, "securityCode");
        Server::Session session;
        if (!HexDecode16(code, session.key)) {
            (*log)["error"] = "securityCode is not 32 hexadecimal characters";
            SecurityAnswer(a, head + "400");
            return;
        }
        // A scripted identifier is also the key in the session table, so handing out the same one
        // twice replaces the earlier session's key.
        std::string id =
            fault_ && fault_->jsessionid ? *fault_->jsessionid : HexUpper(RandomBytes(16));
        {
            std::lock_guard<std::mutex> lock(server_->mutex_);
            server_->sessions_[id] = session;
        }
        (*log)["session"] = id;
        issued_session_ = id;
        echoed_code_ = code;
        // Later requests find the key by session id, but this exchange needs it at once if a fault
        // moves the answer to an AES channel.
        std::memcpy(session_key_, session.key, 16);
        have_session_key_ = true;
        // The session already holds the right key, so only the echoed text is wrong: a code ending
        // in 0 goes back ending in 1, and any other last digit becomes 0.
        if (fault_ && fault_->wrong_security_code) {
            code.back() = code.back() == '0' ? '1' : '0';
        }
        SecurityAnswer(
            a, head + res(sc.security_res_code) + "&jsessionid=" + id + "&securityCode=" + code);
        return;
    }
    if (req_type == "relSesRsr") {
        {
            std::lock_guard<std::mutex> lock(server_->mutex_);
            // The session named in the message text is dropped, not the one in the request line.
            // Erasing an unknown id does nothing, and the answer is the same.
            server_->sessions_.erase(Value(f, "jsessionid"));
        }
        SecurityAnswer(a, head + res(sc.security_res_code));
        return;
    }

    // Business messages: answered under the session key of the request line.
    a->channel = sc.business_channel;
    if (req_type == "checkVersion") {
        a->text = head + res(sc.check_version.res_code) + "&maSdbVer=" + sc.check_version.major;
        if (sc.check_version.minor)
            a->text += "&miSdbVer=" + *sc.check_version.minor;
    } else if (req_type == "updateSdbVerList") {
        a->text = head + res(sc.ver_list.res_code) + "&sdbVerList=" + sc.ver_list.list;
    } else if (req_type == "postReport") {
        a->text = head + res(sc.report_res_code);
    } else if (req_type == "getServer") {
        a->text = ServerDocument(f, version_);
    } else if (req_type == "downloadSdb" || req_type == "updateSdb") {
        a->text = UpdateDocument(f, version_);
    } else {
        (*log)["error"] = "unknown reqType";
        SecurityAnswer(a, head + "400");
    }
}

// Encrypts the answer text for its channel, with a private RSA key for 0 and 2 and the session key
// otherwise. An empty result makes Run answer 500 with no body, unless the fault scripts a body.
std::optional<Bytes> Exchange::Seal(int channel, const std::string &text, Json *log) {
    const Config &cfg = server_->config_;
    if (channel == 0 || channel == 2) {
        const std::optional<RsaKey> &rsa = channel == 0 ? cfg.key0 : cfg.key2;
        if (!rsa) {
            (*log)["error"] = "no --key0 for a channel-0 answer";
            return std::nullopt;
        }
        auto block = rsa->PrivateEncrypt(text);
        if (!block)
            (*log)["error"] = "answer text too long for one RSA block";
        return block;
    }
    // Channels 1 and 3, and any other number a fault writes, carry the AES frame.
    if (!have_session_key_) {
        (*log)["error"] = "no session key for a business-channel answer";
        return std::nullopt;
    }
    Bytes frame = AesCrcFrame(session_key_, text);
    // Flips the lowest bit of the last byte and leaves the rest of the frame as built.
    if (fault_ && fault_->corrupt_crc)
        frame.back() = static_cast<char>(frame.back() ^ 0x01);
    return frame;
}

// The names of the members a fault sets, for the log.
Json FaultNames(const Fault *f) {
    // The tests below mirror the unset values in Fault: sendBytes counts as set from 0 up,
    // headerBytes only above 0. A new fault member needs an entry here, or it takes effect without
    // being logged.
    Json names = Json::array();
    if (f == nullptr)
        return names;
    const std::pair<bool, const char *> members[] = {
        {f->http_status != 0, "httpStatus"},
        {f->close_early, "closeEarly"},
        {f->send_bytes >= 0, "sendBytes"},
        {f->content_length >= 0, "contentLength"},
        {f->pad_body_to >= 0, "padBodyTo"},
        {f->header_bytes > 0, "headerBytes"},
        {f->wrong_security_code, "wrongSecurityCode"},
        {f->exception.has_value(), "exception"},
        {f->version.has_value(), "version"},
        {f->res_code.has_value(), "resCode"},
        {f->text.has_value(), "text"},
        {f->body.has_value(), "body"},
        {f->jsessionid.has_value(), "jsessionid"},
        {f->channel >= 0, "channel"},
        {f->corrupt_crc, "corruptCrc"},
        {f->delay_ms > 0, "delayMs"},
    };
    for (const auto &[set, name] : members) {
        if (set)
            names.push_back(name);
    }
    return names;
}

// Runs for refused requests too; their fields are empty, so reqType is logged as an empty text. It
// comes before the fault is matched, so what it logs is the request alone.
void Exchange::LogRequest(const Request &req, const Fields &fields, Json *log) const {
    (*log)["requestLine"] = req.line;
    (*log)["headers"] = req.headers;
    (*log)["channel"] = req.type;
    (*log)["lineSession"] = req.line_session;
    (*log)["contentLength"] = req.content_length;
    std::string req_type = Value(fields, "reqType");
    (*log)["reqType"] = req_type;
    Json masked = Json::object();
    for (const auto &[k, v] : fields) {
        if (!masked.contains(k))
            masked[k] = IsSecret(k) && !v.empty() ? kMask : v;
    }
    (*log)["fields"] = masked;
    // The operation's own parameters follow the devEsn field of a business text.
    for (size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].first == "devEsn" && req_type != "getSecurityCode") {
            (*log)["cmdParam"] = MaskedForm(fields, i + 1);
            break;
        }
    }
}

// Fault members apply in a fixed order: exception replaces channel and text, a scripted text
// replaces that text, and a channel number has the last word. With exception 401 and channel 3,
// the 401 notice is thus meant for channel 3. Compose has run by then, so a session is created or
// released even when its text is thrown away.
Exchange::Answer Exchange::Plan(const Fields &fields, Json *log) {
    const Scenario &sc = server_->config_.scenario;
    Answer a;
    if (fields.empty()) {
        // Undecryptable, or no such session: an exception notice.
        a.channel = sc.security_channel;
        a.text = "version=" + version_ + "&resCode=" + (unknown_session_ ? "401" : "400");
    } else {
        Compose(fields, &a, log);
    }
    if (fault_ && fault_->exception) {
        a.channel = sc.security_channel;
        a.text = "version=" + version_ + "&resCode=" + *fault_->exception;
    }
    if (fault_ && fault_->text)
        a.text = Substitute(*fault_->text);
    if (fault_ && fault_->channel >= 0)
        a.channel = fault_->channel;
    return a;
}

// The order of steps matters: a fault is matched by reqType, so the text must be decrypted first,
// and the fault's version and result code must be in place before Plan writes the answer. The
// result is false after a status of 400 or more, an answer cut by a fault, a failed send or a stop
// during the delay.
bool Exchange::Run(Conn *conn, const Request &req, Json *log, int exchange_no) {
    version_ = server_->config_.scenario.version;
    int status = 200;
    Bytes text;
    Fields fields;
    if (!req.line_ok || req.method != "POST" || req.resource != kResource) {
        (*log)["error"] = "request line is not POST /sec/deviceOnlineUpdate.do";
        // A parsed line with another method gets 405; an unparsed line or a wrong resource gets
        // 404. Neither is decrypted, though a fault can still change the status.
        status = req.line_ok && req.method != "POST" ? 405 : 404;
    } else if (Decrypt(req, &text, log)) {
        fields = SplitForm(text);
    }
    LogRequest(req, fields, log);

    std::string req_type = Value(fields, "reqType");
    // A request without a readable reqType goes by "unknown", which MatchFault counts as business,
    // so a business fault applies to it as well.
    fault_ = server_->MatchFault(req_type.empty() ? "unknown" : req_type, conn_no_);
    if (fault_ && fault_->version)
        version_ = *fault_->version;
    if (fault_ && fault_->res_code)
        res_code_override_ = *fault_->res_code;
    if (fault_ && fault_->http_status)
        status = fault_->http_status;

    Json answer;
    std::string body;
    // Another status skips Plan and its side effects: a getSecurityCode met by a fault with
    // httpStatus 503 creates no session.
    if (status == 200) {
        Answer a = Plan(fields, log);
        if (auto sealed = Seal(a.channel, a.text, log)) {
            body = "type=" + std::to_string(a.channel) + "&data=" + *sealed;
            answer["channel"] = a.channel;
            // Splitting suits the form answers. An XML document normally yields no field named
            // resCode, and the log entry then goes without one.
            Fields plain = SplitForm(a.text);
            if (const std::string *rc = Find(plain, "resCode"))
                answer["resCode"] = *rc;
        } else {
            status = 500;
        }
    }
    // A scripted body goes out with status 200 even if the request was refused or sealing failed,
    // but a scripted status takes precedence over it.
    if (fault_ && fault_->body && !fault_->http_status) {
        body = *fault_->body;
        status = 200;
    }
    if (fault_ && fault_->pad_body_to > static_cast<long long>(body.size()) && !body.empty()) {
        // Filler before "type=" keeps the answer readable at any length.
        size_t fill = static_cast<size_t>(fault_->pad_body_to) - body.size();
        // For a body of 10 bytes and a target of 15, fill is 5: four x and the & bring it to
        // exactly 15.
        body = std::string(fill - 1, 'x') + "&" + body;
    }
    // Taken after padding, so the declared length fits the body unless the fault sets another.
    long long declared = fault_ && fault_->content_length >= 0
                             ? fault_->content_length
                             : static_cast<long long>(body.size());
    std::string header = "HTTP/1.1 " + std::to_string(status) + " " + StatusText(status) +
                         "\r\nContent-Length: " + std::to_string(declared) +
                         "\r\nConnection: Keep-Alive\r\n";
    constexpr size_t kPadLine = sizeof("X-Pad: \r\n") - 1;
    // A target too small for a filler line is ignored. With 80 bytes of header so far and 200
    // asked for, fill is 200 - 80 - 9 - 2 = 109, where 9 is the bare filler line and 2 the empty
    // line.
    if (fault_ && fault_->header_bytes > 0 &&
        static_cast<size_t>(fault_->header_bytes) >= header.size() + kPadLine + 2) {
        // One filler line brings the header, empty line included, to the size asked for.
        size_t fill = static_cast<size_t>(fault_->header_bytes) - header.size() - kPadLine - 2;
        header += "X-Pad: " + std::string(fill, 'x') + "\r\n";
    }
    std::string response = header + "\r\n" + body;
    bool keep_open = status < 400;
    if (fault_ && fault_->close_early) {
        response.clear();
        keep_open = false;
    }
    if (fault_ && fault_->send_bytes >= 0) {
        // Without min, resize would lengthen a short answer with zero bytes when the fault allows
        // more than there is.
        response.resize(std::min(response.size(), static_cast<size_t>(fault_->send_bytes)));
        keep_open = false;
    }
    answer["status"] = status;
    answer["bodyLength"] = body.size();
    answer["faults"] = FaultNames(fault_);
    (*log)["exchange"] = exchange_no;
    (*log)["answer"] = answer;
    // Written before the delay and the sending, so the entry exists even if the client leaves.
    // Status and bodyLength describe the answer as composed, not the bytes that a cut lets
    // through.
    server_->WriteLog(log->dump());

    if (fault_ && fault_->delay_ms > 0 && !conn->Sleep(fault_->delay_ms))
        return false;
    if (!response.empty() && !conn->Send(response))
        return false;
    return keep_open;
}

Server::Server(Config config) : config_(std::move(config)) {}

// Run must have returned by now: it joins the workers, which use the log and the pipe closed here.
Server::~Server() {
    if (listen_fd_ >= 0)
        ::close(listen_fd_);
    for (int fd : stop_pipe_) {
        if (fd >= 0)
            ::close(fd);
    }
    if (log_)
        std::fclose(log_);
}

bool Server::Listen(std::string *error) {
    if (!config_.log_path.empty()) {
        log_ = std::fopen(config_.log_path.c_str(), "a");
        if (!log_) {
            *error = "cannot open log " + config_.log_path + ": " + std::strerror(errno);
            return false;
        }
    }
    if (::pipe2(stop_pipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
        *error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(config_.port);
    if (::inet_pton(AF_INET, config_.host.c_str(), &addr.sin_addr) != 1) {
        *error = "not an IPv4 address: " + config_.host;
        return false;
    }
    // A fleet connects at once: a short accept queue drops the connects
    // beyond it, and each dropped one waits a second for its retry.
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (listen_fd_ < 0 ||
        ::bind(listen_fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        ::listen(listen_fd_, SOMAXCONN) != 0) {
        *error = "cannot listen on " + config_.host + ":" + std::to_string(config_.port) + ": " +
                 std::strerror(errno);
        return false;
    }
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr *>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    return true;
}

// The byte is left in the pipe, so the read end stays readable and ends the wait of the accept
// loop and of each polling connection, not just of the first to notice.
void Server::Stop() {
    char c = 1;
    ssize_t ignored = ::write(stop_pipe_[1], &c, 1);
    (void)ignored;
}

void Server::Run() {
    for (;;) {
        pollfd p[2] = {{listen_fd_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
        if (::poll(p, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (p[1].revents != 0)
            break;
        if (p[0].revents == 0)
            continue;
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        int fd = ::accept4(listen_fd_, reinterpret_cast<sockaddr *>(&peer), &len, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        char ip[INET_ADDRSTRLEN] = "?";
        ::inet_ntop(AF_INET, &peer.sin_addr, ip, sizeof ip);
        std::string peer_text = std::string(ip) + ":" + std::to_string(ntohs(peer.sin_port));
        int conn_no = ++next_conn_;
        // The next client waits in the listen backlog until this connection is finished.
        if (config_.serial) {
            Serve(fd, conn_no, peer_text);
            continue;
        }
        // Finished threads are collected at each new connection, so the list does not grow with
        // the number of connections ever served.
        ReapWorkers(false);
        // Owned jointly by the thread and the list entry, so the flag exists as long as either
        // side may touch it.
        auto done = std::make_shared<std::atomic<bool>>(false);
        std::thread worker([this, fd, conn_no, peer_text, done] {
            Serve(fd, conn_no, peer_text);
            *done = true;
        });
        workers_.push_back({std::move(worker), std::move(done)});
    }
    // Every worker is joined, so none touches the server once Run returns.
    ReapWorkers(true);
}

// Without all, only workers that have set their flag are joined, so the accept loop is hardly held
// up; with all, it waits for each. erase already returns the next element, so that branch must not
// advance the iterator.
void Server::ReapWorkers(bool all) {
    for (auto it = workers_.begin(); it != workers_.end();) {
        if (all || *it->done) {
            it->thread.join();
            it = workers_.erase(it);
        } else {
            ++it;
        }
    }
}

// Takes over fd and closes it at the end. The Conn outlives the single exchanges, as it may hold
// the start of the next request. A stop, or a client leaving between requests, ends the loop
// without a log line.
void Server::Serve(int fd, int conn_no, const std::string &peer) {
    Conn conn(fd, stop_pipe_[0], config_.idle_timeout_ms);
    for (int exchange_no = 1;; ++exchange_no) {
        Request req;
        std::string why;
        Conn::Read r = conn.ReadRequest(&req, &why);
        Json log;
        log["conn"] = conn_no;
        log["peer"] = peer;
        if (r == Conn::Read::kBad) {
            log["exchange"] = exchange_no;
            log["error"] = why;
            WriteLog(log.dump());
            // The connection ends after this reply, since a garbled request leaves no known start
            // for a next one.
            conn.Send("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
        }
        if (r != Conn::Read::kOk)
            break;
        req.line_ok = ParseRequestLine(&req);
        Exchange exchange(this, conn_no);
        if (!exchange.Run(&conn, req, &log, exchange_no))
            break;
    }
    ::close(fd);
}

// The first fitting fault in scenario order wins, and its use is counted here, whether or not it
// later changes the answer. With times 2, two calls find used at 0 and 1; the third passes on to
// later faults. Testing and counting under one lock keeps two connections from both taking the
// last use.
Fault *Server::MatchFault(const std::string &exchange, int conn_no) {
    std::lock_guard<std::mutex> lock(mutex_);
    bool business = exchange != "getSecurityCode" && exchange != "relSesRsr";
    for (Fault &f : config_.scenario.faults) {
        bool name_ok = f.exchange == exchange || (business && f.exchange == "business");
        if (!name_ok || (f.connection != 0 && f.connection != conn_no) ||
            (f.times != 0 && f.used >= f.times)) {
            continue;
        }
        ++f.used;
        return &f;
    }
    return nullptr;
}

// Takes mutex_ itself, and a std::mutex must not be locked twice by one thread, so callers may not
// hold it. The lock keeps lines of different connections from mixing, and the flush lets a reader
// of the file see each line at once.
void Server::WriteLog(const std::string &line) {
    if (!log_)
        return;
    std::lock_guard<std::mutex> lock(mutex_);
    std::fputs(line.c_str(), log_);
    std::fputc('\n', log_);
    std::fflush(log_);
}

}  // namespace refserver
